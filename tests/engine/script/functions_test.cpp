// Tests of function objects, calls, activations, arguments objects, scope
// chains, variable lookup and the recycling of activations, through the
// C++ interface with hand-built code blocks.
#include "functions_fixture.h"
#include "support/memory_sweep.h"

namespace {

// The index is copied out while the record is locked, because the record pointer is good only
// until the unlock. No reference is taken, so the answer stays valid only as long as the object
// itself holds its prototype.
int32_t PrototypeOf(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    int32_t p = record->prototype;
    Script_UnlockObject(engine, obj);
    return p;
}

// Answers the object's own handle to its first scope link without raising the link's count. A
// caller must not release it, and two equal answers mean one shared link, not two links with equal
// contents.
HeapHandle ScopeOf(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    HeapHandle link = record->scope_chain;
    Script_UnlockObject(engine, obj);
    return link;
}

// Goes through the class operation instead of assuming a layout, since only some classes keep
// variables in a table. A class without the operation, or no class at all, gives null. The handle
// must still be locked before its cells are read through a pointer.
HeapHandle TableOf(ScriptEngine *engine, int32_t activation)
{
    const ScriptClass *cls = Script_ObjectClass(engine, activation);
    return cls && cls->variable_table ? cls->variable_table(engine, activation) : nullptr;
}

// Reads the block without locking it, so the pointer is good only until the next allocation moves
// the block. Use it within one expression and call it again for the next read, as the tests do.
ScriptScopeLink *Link(HeapHandle link) { return (ScriptScopeLink *)link->block; }

// Does nothing and leaves the result alone. Starting a call of it through Script_Call therefore
// shows the frame exactly as the call set it up, and the test ends the frame itself by unwinding.
void NoNative(ScriptContextHandle, int32_t, int32_t, ScriptValueStack *) {}
// The 3 is the arity that scripts read as "length". The address matters too:
// Script_NativeDescriptor must answer this very object, not an equal copy.
const ScriptNativeDescriptor Plain = {"plain", NoNative, 3, nullptr};

}  // namespace

// The checks run in an order that matters: the raw entry of "prototype" is looked at before the
// first Get, because that read replaces the delayed value with an object. EntryType and
// EntryAttributes read the table entry itself and so do not trigger it.
TEST_F(FunctionsTest, ScriptFunctionHasLengthAndADelayedPrototype)
{
    struct Case {
        std::vector<const char *> parameters;
    } cases[] = {{{}}, {{"a"}}, {{"a", "b", "c"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.size());
        HeapHandle code = Code(CODE_KIND_FUNCTION, c.parameters);
        // The null chain asks the function to make its own link, checked below. The answer carries
        // one reference, which the test gives back at the end of the pass.
        int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
        ASSERT_NE(0, f);
        EXPECT_EQ(1, Script_CheckFunction(engine, f));
        EXPECT_EQ(1, Refs(f));
        // One reference is the fixture's, kept in codes until TearDown, and the other belongs to
        // the new function.
        EXPECT_EQ(2, CodeRefs(code));
        EXPECT_TRUE(CodeFlags(code) & CODE_ATTACHED);
        ScriptValue fv = Obj(f);
        EXPECT_STREQ("function", Script_TypeName(&fv));
        EXPECT_EQ(function_proto, PrototypeOf(engine, f));
        // Closed over a new link to the global object.
        HeapHandle link = ScopeOf(engine, f);
        ASSERT_NE(nullptr, link);
        EXPECT_EQ(global, Link(link)->object);
        EXPECT_EQ(nullptr, Link(link)->next);
        ScriptValue length = Get(f, "length");
        EXPECT_EQ(SCRIPT_INT, length.type);
        EXPECT_EQ((int32_t)c.parameters.size(), length.integer);
        EXPECT_EQ(SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT, EntryAttributes(f, "length"));
        // "prototype" is made on first read, with a back link.
        EXPECT_EQ(SCRIPT_DELAYED, EntryType(f, "prototype"));
        EXPECT_EQ(SCRIPT_ATTR_PERMANENT, EntryAttributes(f, "prototype"));
        ScriptValue p = Get(f, "prototype");
        ASSERT_EQ(SCRIPT_OBJECT, p.type);
        // The first read has stored the object in the entry in place of the delayed value, with
        // the attributes unchanged. Otherwise each read would make another prototype, and the last
        // comparison of p.index would fail.
        EXPECT_EQ(SCRIPT_OBJECT, EntryType(f, "prototype"));
        EXPECT_EQ(SCRIPT_ATTR_PERMANENT, EntryAttributes(f, "prototype"));
        EXPECT_EQ(object_proto, PrototypeOf(engine, p.index));
        EXPECT_EQ(f, Get(p.index, "constructor").index);
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, EntryAttributes(p.index, "constructor"));
        EXPECT_EQ(p.index, Get(f, "prototype").index);
        // "arguments" outside a call of it.
        EXPECT_EQ(SCRIPT_NULL, Get(f, "arguments").type);
        // A null value alone could be mistaken for a missing property, so this shows that the name
        // is held and that null is its answer.
        EXPECT_EQ(1, Script_HasProperty(ctx, f, A("arguments")));
        Script_RefObject(engine, f, -1);
    }
}

// Covers the three ways a native gets its prototypes. Its "prototype" is either the object passed
// in, stored at once, or a delayed one made on first read. Its own prototype is the realm's
// Function prototype, or the Object prototype while that slot is still 0, as it is when the
// Function prototype itself is being made.
TEST_F(FunctionsTest, NativeFunctionHasArityAndItsPrototype)
{
    struct Case {
        const char *name;
        bool given_prototype;
        bool function_slot;
    } cases[] = {
        {"given prototype", true, true},
        {"delayed prototype", false, true},
        {"the Function prototype itself", false, false},
    };
    // Each pass writes the realm's slot again, so a case does not depend on what the one before it
    // left there.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ((ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_FUNCTION] = c.function_slot ? function_proto : 0;
        int32_t given = c.given_prototype ? NewPlain(object_proto) : 0;
        // The 77 has no meaning of its own. It is handed in with the descriptor and must come back
        // unchanged through Script_NativeDescriptor's last parameter.
        int32_t f = Script_NewNativeFunction(ctx, holder, SCRIPT_GEN_OLD, given, 0, &Plain, 77);
        ASSERT_NE(0, f);
        EXPECT_EQ(1, Script_CheckFunction(engine, f));
        EXPECT_EQ(&ScriptNativeFunctionClass, ClassOf(f));
        intptr_t extra = 0;
        EXPECT_EQ(&Plain, Script_NativeDescriptor(engine, f, &extra));
        EXPECT_EQ(77, extra);
        EXPECT_EQ(c.function_slot ? function_proto : object_proto, PrototypeOf(engine, f));
        EXPECT_EQ(3, Get(f, "length").integer);
        EXPECT_EQ(7, EntryAttributes(f, "length"));
        EXPECT_EQ(7, EntryAttributes(f, "prototype"));
        EXPECT_EQ(c.given_prototype ? SCRIPT_OBJECT : SCRIPT_DELAYED, EntryType(f, "prototype"));
        ScriptValue p = Get(f, "prototype");
        ASSERT_EQ(SCRIPT_OBJECT, p.type);
        if (given)
            EXPECT_EQ(given, p.index);
        // The back link is expected in both forms, so a prototype passed in is given a
        // "constructor" property too, not only one that the function makes itself.
        EXPECT_EQ(f, Get(p.index, "constructor").index);
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, EntryAttributes(p.index, "constructor"));
        EXPECT_EQ(SCRIPT_NULL, Get(f, "arguments").type);
        // A native has no code block, so there are no flags to report and the answer is 0.
        EXPECT_EQ(0u, Script_CodeFlags(engine, f));
        Script_RefObject(engine, f, -1);
    }
}

// Parameters get the arguments in order; missing ones are undefined, and
// extra arguments are no variables.
TEST_F(FunctionsTest, EnteringBindsParametersFromTheCallersArguments)
{
    struct Case {
        std::vector<const char *> parameters;
        std::vector<int32_t> arguments;
    } cases[] = {
        {{"a", "b", "c"}, {1}},
        {{"a"}, {1, 2, 3}},
        {{"a", "b"}, {1, 2}},
        {{}, {4}},
    };
    for (const Case &c : cases) {
        // The trace number packs both sizes: 31 is three parameters with one argument, 13 is one
        // parameter with three arguments.
        SCOPED_TRACE(c.parameters.size() * 10 + c.arguments.size());
        HeapHandle code = Code(CODE_KIND_FUNCTION, c.parameters);
        // The reference stays good across allocations because the fixture holds the context locked
        // for the whole test.
        ScriptValueStack &s = context->frame.stack;
        int32_t top = s.top;
        for (int32_t n : c.arguments) {
            ScriptValue v = Script_Int(n);
            Script_PushValue(ctx, &s, &v);
        }
        // Script_EnterActivation is called directly here, without Script_Call, so the test fills
        // in the count that tells how many of the pushed values are arguments.
        s.argument_count = (int32_t)c.arguments.size();
        int32_t act = Script_EnterActivation(ctx, holder, &s, code);
        ASSERT_NE(0, act);
        EXPECT_EQ(1, Script_CheckActivation(engine, act));
        // No frame has been pushed yet. The activation is stamped with the depth its frame will
        // have, one more than now; after a real call the same number equals frames.count.
        EXPECT_EQ(context->frames.count + 1, Script_ActivationDepth(engine, act));
        for (size_t i = 0; i < c.parameters.size(); i++) {
            ScriptValue v = Get(act, c.parameters[i]);
            if (i < c.arguments.size()) {
                EXPECT_EQ(SCRIPT_INT, v.type);
                EXPECT_EQ(c.arguments[i], v.integer);
            } else {
                EXPECT_EQ(SCRIPT_UNDEFINED, v.type);
            }
            // A parameter without an argument still exists as a variable. With parameters a, b, c
            // and the one argument 1, both b and c read undefined and yet are held.
            EXPECT_EQ(1, Script_HasProperty(ctx, act, A(c.parameters[i])));
        }
        // No case has a parameter of this name, so a surplus argument would have to be bound under
        // an invented name to be found. With one parameter and the arguments 1, 2, 3, the values 2
        // and 3 stay on the stack only.
        EXPECT_EQ(0, Script_HasProperty(ctx, act, A("d")));
        // "arguments" waits, delayed, in the table.
        HeapHandle table = TableOf(engine, act);
        // The cell is inspected in the table, not read with Get, because a read would make the
        // arguments object and the delayed state would be gone. The lock also keeps t in place
        // while A interns the name.
        ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
        int32_t cell = Script_VarFind(t, A("arguments"), nullptr);
        ASSERT_GE(cell, 0);
        EXPECT_EQ(SCRIPT_DELAYED, t->cells[cell].value.type);
        EXPECT_EQ(SCRIPT_ATTR_PERMANENT, t->cells[cell].attributes);
        Heap_Unlock(table);
        // Removes exactly what this pass pushed, found from the noted top, so that the next case
        // starts from the same stack.
        Script_PopValues(&s, s.top - top);
        Script_RefObject(engine, act, -1);
    }
}

// A call of f(a, b) with three arguments: arguments[0] and [1] stand for
// the parameters both ways, arguments[2] is a copy; f.arguments answers
// the object inside the call and null after it.
TEST_F(FunctionsTest, ArgumentsObjectReadsAndWritesTheParameters)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"a", "b"});
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    Arguments({Script_Int(1), Script_Int(2), Script_Int(3)});
    // Taken after the arguments are pushed and before the call, so depth is the caller's level, to
    // which the unwinding must return.
    int32_t depth = context->frames.count;
    ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
    ASSERT_EQ(depth + 1, context->frames.count);
    EXPECT_EQ(SCRIPT_FRAME_CALL, context->frame.kind);
    EXPECT_EQ(3, CodeRefs(code));  // the test, the function, the frame
    int32_t act = context->frame.variables;
    EXPECT_EQ(&ScriptActivationClass, ClassOf(act));
    ASSERT_NE(nullptr, context->frame.scope);
    // The call puts one new link in front of the function's own chain. That link names the
    // activation and its variable table, so a lookup can use a cell offset, and its next is the
    // function's link itself, shared and not copied.
    EXPECT_EQ(act, Link(context->frame.scope)->object);
    EXPECT_EQ(TableOf(engine, act), Link(context->frame.scope)->variables);
    EXPECT_EQ(ScopeOf(engine, f), Link(context->frame.scope)->next);

    // This read makes the arguments object, which is only possible while the call is running,
    // since the values come from its frame.
    ScriptValue args = Get(act, "arguments");
    ASSERT_EQ(SCRIPT_OBJECT, args.type);
    int32_t a = args.index;
    EXPECT_EQ(&ScriptArgumentsClass, ClassOf(a));
    EXPECT_EQ(object_proto, PrototypeOf(engine, a));
    EXPECT_EQ(a, Get(act, "arguments").index);  // made once
    EXPECT_EQ(a, Get(f, "arguments").index);    // f.arguments inside f
    EXPECT_EQ(3, Get(a, "length").integer);
    EXPECT_EQ(f, Get(a, "callee").index);
    for (const char *name : {"length", "callee", "0", "1", "2"})
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, EntryAttributes(a, name)) << name;
    // An argument that has a parameter is stored as a reference to the variable, not as a value.
    // The third one has no parameter to stand for, so its entry holds the integer itself.
    EXPECT_EQ(SCRIPT_LEFT_ID, EntryType(a, "0"));
    EXPECT_EQ(SCRIPT_INT, EntryType(a, "2"));
    EXPECT_EQ(1, Get(a, "0").integer);

    ScriptValue ten = Script_Int(10), twenty = Script_Int(20), thirty = Script_Int(30);
    // The assignment follows the reference: a becomes 10 in the activation. Writing 20 to b below
    // is then seen as arguments[1], because both names lead to one cell.
    EXPECT_EQ(1, Script_AssignByName(ctx, a, "0", 1, &ten));
    EXPECT_EQ(10, Get(act, "a").integer);
    EXPECT_EQ(1, Script_AssignByName(ctx, act, "b", 1, &twenty));
    EXPECT_EQ(20, Get(a, "1").integer);
    EXPECT_EQ(1, Script_AssignByName(ctx, a, "2", 1, &thirty));
    EXPECT_EQ(30, Get(a, "2").integer);
    // Assigning to the surplus argument replaces the value in its own entry, so the type stays an
    // integer. The entry for b is still a reference after b was written, which shows that the
    // assignment did not overwrite the link with a value.
    EXPECT_EQ(SCRIPT_INT, EntryType(a, "2"));
    EXPECT_EQ(SCRIPT_LEFT_ID, EntryType(a, "1"));

    // The arguments object refers to the activation: the call's end marks
    // the code as escaped and keeps the activation out of the list.
    context->completion = Script_Int(7);
    // Ends the callee's frame and hands the completion value to the caller's result slot, where
    // Result reads it. The frame's reference to the code goes too, so the count falls from 3 to 2.
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    EXPECT_EQ(depth, context->frames.count);
    EXPECT_EQ(7, Result().integer);
    EXPECT_EQ(2, CodeRefs(code));
    EXPECT_TRUE(CodeFlags(code) & CODE_ESCAPED);
    EXPECT_EQ(0, context->recycled_count);
    EXPECT_EQ(SCRIPT_NULL, Get(f, "arguments").type);
    EXPECT_EQ(20, Get(a, "1").integer);  // the activation outlives its call
    Script_RefObject(engine, f, -1);
}

// At most 16 activations are kept; a kept one is reused, reset, by the
// next call; one captured by a closure marks its code escaped, and later
// calls of that code use plain activations that the closure reads after
// the call has ended.
TEST_F(FunctionsTest, ActivationsAreRecycledUnlessCaptured)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"p"}, {"v"});
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    // One more than the list can hold, so that the last activation to be unwound finds it full.
    const int32_t calls = SCRIPT_RECYCLED_ACTIVATIONS + 1;
    std::vector<int32_t> activations;
    int32_t depth = context->frames.count;
    // The calls nest. After each Script_Call the current frame is the callee's, so the next pass
    // pushes its arguments there, and activations[i] belongs to the call i levels further in.
    for (int32_t i = 0; i < calls; i++) {
        Arguments({Script_Int(i)});
        ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
        activations.push_back(context->frame.variables);
        // Leaves a value in v that differs per call. An activation reused without a reset would
        // show it later in place of undefined.
        ScriptValue v = Script_Int(100 + i);
        Script_AssignByName(ctx, context->frame.variables, "v", 1, &v);
    }
    // With 17 calls open, the count is one for the test, one for the function and 17 for the
    // frames, 19 together; less one that is 18, or calls + 1.
    EXPECT_EQ(calls + 1, CodeRefs(code) - 1);
    for (int32_t i = 0; i < calls; i++)
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    EXPECT_EQ(depth, context->frames.count);
    EXPECT_EQ(2, CodeRefs(code));
    ASSERT_EQ(SCRIPT_RECYCLED_ACTIVATIONS, context->recycled_count);
    for (int32_t i = 0; i < SCRIPT_RECYCLED_ACTIVATIONS; i++) {
        // Unwinding runs from the inside out, so activations[16] lands in recycled[0] and
        // activations[1] in recycled[15]. That leaves activations[0], the outermost, without a
        // place.
        EXPECT_EQ(activations[calls - 1 - i], context->recycled[i]);  // innermost first
        EXPECT_EQ(1, Refs(context->recycled[i]));
    }
    // The frame's reference is gone and the list did not take one over, so the count is 0.
    EXPECT_EQ(0, Refs(activations[0]));  // the list was full
    EXPECT_FALSE(CodeFlags(code) & CODE_ESCAPED);

    // The next call takes the most recently recycled, reset.
    int32_t last = context->recycled[SCRIPT_RECYCLED_ACTIVATIONS - 1];
    // The list is used from its end, so the next activation is activations[1], which still had p
    // as 1 and v as 101 from its earlier call. Reading 5 and undefined below proves the reset.
    Arguments({Script_Int(5)});
    ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
    EXPECT_EQ(last, context->frame.variables);
    EXPECT_EQ(SCRIPT_RECYCLED_ACTIVATIONS - 1, context->recycled_count);
    EXPECT_EQ(1, Script_CheckActivation(engine, last));
    EXPECT_EQ(context->frames.count, Script_ActivationDepth(engine, last));
    EXPECT_EQ(5, Get(last, "p").integer);
    EXPECT_EQ(SCRIPT_UNDEFINED, Get(last, "v").type);  // declared afresh

    // A closure over the call's chain captures the activation.
    HeapHandle inner_code = Code(CODE_KIND_EXPRESSION, {});
    // Passing the running call's scope makes the new function share that link. This is what
    // captures the activation, and the unwinding below must notice it.
    int32_t inner = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, inner_code, context->frame.scope);
    HeapHandle inner_chain = ScopeOf(engine, inner);
    EXPECT_EQ(context->frame.scope, inner_chain);
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    EXPECT_TRUE(CodeFlags(code) & CODE_ESCAPED);
    EXPECT_EQ(SCRIPT_RECYCLED_ACTIVATIONS - 1, context->recycled_count);
    // The chain's hold on the activation is not part of this count: it is 0, yet the lookup
    // through inner_chain further down still reads 5 from it. A count of 0 therefore does not mean
    // that an object is gone.
    EXPECT_EQ(0, Refs(last));

    // Later calls get plain activations holding their variables as entries.
    Arguments({Script_Int(9)});
    ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
    int32_t plain = context->frame.variables;
    EXPECT_EQ(&ScriptPlainActivationClass, ClassOf(plain));
    EXPECT_EQ(1, Script_CheckActivation(engine, plain));
    // A plain activation has no variable table, so its link has none either. EntryType works on it
    // for the same reason: the variables are ordinary property entries.
    EXPECT_EQ(nullptr, Link(context->frame.scope)->variables);
    EXPECT_EQ(SCRIPT_INT, EntryType(plain, "p"));
    EXPECT_EQ(SCRIPT_DELAYED, EntryType(plain, "arguments"));
    // The reference asks for a slot, but the link of this call has no table, so the offset is of
    // no use and the variable must be found by its atom.
    ScriptVariableRef ref = {CODE_OP_SLOT, A("p"), 0};
    ScriptValue out;
    EXPECT_EQ(1, Script_LookupVariable(ctx, context->frame.scope, &ref, &out));
    EXPECT_EQ(9, out.integer);
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    // The count is unchanged because a plain activation does not go into the list when its call
    // ends.
    EXPECT_EQ(SCRIPT_RECYCLED_ACTIVATIONS - 1, context->recycled_count);

    // The captured activation still answers through the closure's chain.
    ref.atom = A("p");
    EXPECT_EQ(1, Script_LookupVariable(ctx, inner_chain, &ref, &out));
    EXPECT_EQ(5, out.integer);
    Script_RefObject(engine, inner, -1);
    Script_RefObject(engine, f, -1);
}

// Variables through the activation's class: growth by 31 cells keeps
// offsets, delete is refused, a deleted cell is revived in place, the
// update operation and a reset on reuse.
class MovingFunctionsTest : public FunctionsTest {
protected:
    void SetUp() override
    {
        FunctionsTest::SetUp();
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        FunctionsTest::TearDown();
    }
};

namespace {

// An update callback that changes the value where it lies. It assumes an integer and does not
// check the type, so use it only on names that hold one. The 42 is an arbitrary answer that lets
// the test see update_own pass the callback's result back.
int AddOne(ScriptValue *value, uint32_t, void *, void *)
{
    value->integer++;
    return 42;
}

// The making step behind PlainProducer, run when a value defined with it is first read.
int32_t MakePlain(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    return Script_NewObjectFrom(ctx, holder, generation);
}
// A name defined with this producer holds a delayed value until it is read, and the read then
// stores the object. Tests use it where they need a variable that is held but not yet made.
const ScriptProducer PlainProducer = {Script_ProduceObject, MakePlain};

}  // namespace

// Works directly on the class operations of an activation, without a call. The table's handle is
// fetched once and used to the end, across growth and reuse, while every pointer into the table is
// taken afresh under a lock, because growing or moving the block would leave an old one dangling.
TEST_F(MovingFunctionsTest, VariableTableThroughTheActivationClass)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {}, {"x", "y"});
    int32_t act = Script_NewActivation(ctx, code);
    ASSERT_NE(0, act);
    const ScriptClass *cls = ClassOf(act);
    HeapHandle table = TableOf(engine, act);
    // Room for the two variables of the code plus the heads. Making the activation sizes the table
    // only; declaring the names is a separate step.
    EXPECT_EQ(2 + SCRIPT_VAR_HEADS, ((ScriptVariableTable *)table->block)->capacity);
    // Enough to force repeated growth: 80 names fit in none of the capacities 10, 41 or 72, so the
    // table has to reach at least 103 cells.
    const int32_t names = 80;
    std::vector<int32_t> offsets;
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < names; i++) {
        std::string name = "n" + std::to_string(i);
        ScriptValue v = Script_Int(i);
        ASSERT_EQ(1, cls->put(ctx, act, A(name.c_str()), &v, SCRIPT_ATTR_PERMANENT));
        ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
        // The offset is what compiled references to a variable carry, so it must stay true when
        // the table grows or moves. The offsets noted here are compared again after all the names
        // are in.
        offsets.push_back(Script_VarCellValueOffset(Script_VarFind(t, A(name.c_str()), nullptr)));
        capacities.push_back(t->capacity);
        Heap_Unlock(table);
    }
    // 8 heads, then overflow cells: the capacity steps by 31 from 10.
    for (int32_t c : capacities)
        EXPECT_EQ(0, (c - (2 + SCRIPT_VAR_HEADS)) % SCRIPT_VAR_GROWTH) << c;
    EXPECT_GT(capacities.back(), 2 + SCRIPT_VAR_HEADS);
    EXPECT_EQ(1, Script_CheckActivation(engine, act));
    // Checks every name twice, once through its old offset and once by name, so a cell that was
    // moved or overwritten during growth would show in one of the two.
    for (int32_t i = 0; i < names; i++) {
        std::string name = "n" + std::to_string(i);
        ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
        EXPECT_EQ(offsets[i], Script_VarCellValueOffset(Script_VarFind(t, A(name.c_str()), nullptr)));
        EXPECT_EQ(i, Script_VarValue(table, offsets[i])->integer);
        Heap_Unlock(table);
        EXPECT_EQ(i, Get(act, name.c_str()).integer);
    }
    // Attributes: always held, 0; delete refused.
    uint32_t attributes = 99;
    // The variable starts at 99, so reading 0 afterwards proves that the operation wrote its
    // answer even for a name the activation does not hold.
    EXPECT_EQ(SCRIPT_OK, cls->attributes(ctx, act, A("absent"), &attributes));
    EXPECT_EQ(0u, attributes);
    EXPECT_EQ(0, cls->remove(ctx, act, A("n3")));
    EXPECT_EQ(3, Get(act, "n3").integer);
    // Update own value.
    EXPECT_EQ(42, cls->update_own(ctx, act, A("n4"), AddOne, nullptr, nullptr));
    // n4 was put with the value 4, and the callback raised it by one in place.
    EXPECT_EQ(5, Get(act, "n4").integer);
    EXPECT_EQ(SCRIPT_NOT_HELD, cls->update_own(ctx, act, A("absent"), AddOne, nullptr, nullptr));
    ASSERT_EQ(1, Script_DefineDelayed(ctx, act, holder, A("later"), &PlainProducer, 0));
    // An update needs a finished value, so a delayed one is reported and the callback is not run.
    // The entry stays delayed and is made by the read that follows.
    EXPECT_EQ(SCRIPT_DELAYED_VALUE, cls->update_own(ctx, act, A("later"), AddOne, nullptr, nullptr));
    ScriptValue made = Get(act, "later");
    EXPECT_EQ(SCRIPT_OBJECT, made.type);
    EXPECT_EQ(made.index, Get(act, "later").index);
    // A deleted cell reads as absent and is revived in its place.
    {
        // The cell is marked by hand because the class's own remove refuses to delete. It stays
        // where it is in the table, so that its offset can be used again.
        ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
        ScriptVariableCell *cell = Script_VarCellAt(t, offsets[7]);
        cell->attributes = SCRIPT_ATTR_DELETED;
        Script_ReleaseValue(&cell->value);
        Heap_Unlock(table);
    }
    ScriptValue v;
    // Besides answering 0, the failed get sets v to undefined, so the caller does not see an
    // uninitialized value.
    EXPECT_EQ(0, cls->get(ctx, act, A("n7"), &v));
    EXPECT_EQ(SCRIPT_UNDEFINED, v.type);
    EXPECT_EQ(0, cls->has_own(ctx, act, A("n7"), 0));
    EXPECT_EQ(SCRIPT_NOT_HELD, cls->update_own(ctx, act, A("n7"), AddOne, nullptr, nullptr));
    ScriptValue revived = Script_Int(700);
    // The attributes differ from those n7 was first put with, so the check below shows that
    // reviving a cell replaces its attributes as well as its value.
    ASSERT_EQ(1, cls->put(ctx, act, A("n7"), &revived, SCRIPT_ATTR_HIDDEN));
    {
        ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
        EXPECT_EQ(offsets[7], Script_VarCellValueOffset(Script_VarFind(t, A("n7"), nullptr)));
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, Script_VarCellAt(t, offsets[7])->attributes);
        Heap_Unlock(table);
    }
    EXPECT_EQ(700, Get(act, "n7").integer);
    // Reuse through the recycled list resets the table for the new code.
    context->recycled[context->recycled_count++] = act;
    // Only the number of variables counts here, since making the activation declares none of them.
    // The same name forty times is enough to ask for at least 48 cells, heads included.
    HeapHandle big = Code(CODE_KIND_FUNCTION, {}, std::vector<const char *>(40, "z"));
    // The activation is taken from the end of the list together with the reference it had there,
    // so the single release at the end of the test balances the one from the first
    // Script_NewActivation.
    EXPECT_EQ(act, Script_NewActivation(ctx, big));
    ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
    // Right after the reset, used stands at the head cells alone: nothing is declared yet, and the
    // old names such as n0 can no longer be found although the table is the same block.
    EXPECT_EQ(SCRIPT_VAR_HEADS, t->used);
    EXPECT_GE(t->capacity, 40 + SCRIPT_VAR_HEADS);
    EXPECT_LT(Script_VarFind(t, A("n0"), nullptr), 0);
    Heap_Unlock(table);
    EXPECT_EQ(1, Script_CheckActivation(engine, act));
    Script_RefObject(engine, act, -1);
}

// Links are shared by count and freed exactly once (the heap check at the
// end and the sanitizer catch a leak or a second free).
TEST_F(FunctionsTest, ScopeChainsAreSharedAndFreedOnce)
{
    int32_t objects[3] = {NewPlain(0), NewPlain(0), NewPlain(0)};
    ScriptScopeChain chain = {nullptr, nullptr};
    // Appending goes to the tail, so the walk from the head meets the objects in array order, and
    // each link is held once, by its predecessor or by the chain.
    for (int32_t obj : objects)
        ASSERT_EQ(1, Script_AppendScopeLink(&chain, obj));
    HeapHandle at = chain.head;
    for (int32_t obj : objects) {
        ASSERT_NE(nullptr, at);
        EXPECT_EQ(obj, Link(at)->object);
        EXPECT_EQ(1, Link(at)->refs);
        at = Link(at)->next;
    }
    EXPECT_EQ(nullptr, at);
    HeapHandle second = Link(chain.head)->next;
    // Another chain over the same tail.
    HeapHandle other = Script_NewScopeLink(global, second);
    // One count comes from the first link's next and one from the new link, so making a link takes
    // a reference on the link it continues with.
    EXPECT_EQ(2, Link(second)->refs);
    // The delta applies to the given link's count alone, and a link that reaches zero is freed and
    // then gives up its next. The head goes 1, 3, 1, freed; that takes the second link from 2 to 1
    // and stops there. Releasing other takes it to 0 and frees the rest. The answer is -1 for a
    // freed link and for a null one. The order of the steps matters, as later ones count on the
    // earlier.
    struct Step {
        HeapHandle link;
        int32_t delta;
        int32_t left;
    } steps[] = {
        {chain.head, 2, 3},
        {chain.head, -2, 1},
        {chain.head, -1, -1},  // frees the head; the shared tail stays
        {other, -1, -1},       // frees everything left
        {nullptr, -1, -1},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.left, Script_ReleaseScopeChain(s.link, s.delta));
        // True for the third step only. The head is compared as a handle and not read, since it
        // has just been freed, while the second link is still held by other and may be read.
        if (s.link == chain.head && s.left == -1)
            EXPECT_EQ(1, Link(second)->refs);
    }
}

// The chain has two links: the activation with its table, then an ordinary object with a
// prototype. The cases reach a variable by cell offset, by name in the first link, by name in the
// second, and through that object's prototype, and the misses must end in a ReferenceError.
TEST_F(FunctionsTest, LookupBySlotAndByChain)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {}, {"a"});
    int32_t act = Script_NewActivation(ctx, code);
    HeapHandle table = TableOf(engine, act);
    int32_t a_offset = Script_VarDeclare(table, A("a"));
    ScriptValue one = Script_Int(1);
    ClassOf(act)->put(ctx, act, A("a"), &one, SCRIPT_ATTR_PERMANENT);
    ASSERT_EQ(1, Script_DefineDelayed(ctx, act, holder, A("late"), &PlainProducer, 0));
    // The name is already held, so declaring it again only answers its offset and leaves the
    // delayed value in the cell. The slot case for "late" depends on that.
    int32_t late_offset = Script_VarDeclare(table, A("late"));
    int32_t proto = NewPlain(0), with = NewPlain(proto);
    ScriptValue two = Script_Int(2), three = Script_Int(3);
    Script_PutPropertyByName(ctx, with, "b", 1, &two, 0);
    Script_PutPropertyByName(ctx, proto, "c", 1, &three, 0);
    HeapHandle tail = Script_NewScopeLink(with, nullptr);
    HeapHandle head = Script_NewScopeLink(act, tail);
    // The head took its own reference to the tail, so the test gives up its first one here.
    // Releasing the head at the end then frees both links.
    Script_ReleaseScopeChain(tail, -1);
    // A link made by hand does not get the table by itself, and without it a slot reference would
    // fall back to the name. The link made below is left that way on purpose.
    Link(head)->variables = table;
    HeapHandle no_table = Script_NewScopeLink(with, nullptr);
    struct Case {
        const char *name;
        HeapHandle link;
        int32_t flags;
        int32_t offset;
        int32_t type;
        int32_t integer;
    } cases[] = {
        {"a", head, CODE_OP_SLOT, a_offset, SCRIPT_INT, 1},
        {"a", head, 0, -1, SCRIPT_INT, 1},
        {"late", head, CODE_OP_SLOT, late_offset, SCRIPT_OBJECT, 0},  // delayed: made through the chain
        {"b", head, 0, -1, SCRIPT_INT, 2},
        {"c", head, 0, -1, SCRIPT_INT, 3},
        {"b", no_table, CODE_OP_SLOT, a_offset, SCRIPT_INT, 2},  // no table: by name
        {"nothere", head, 0, -1, -1, 0},
        {"nothere", head, CODE_OP_SLOT, -1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptVariableRef ref = {c.flags, A(c.name), c.offset};
        // Starts as -1, a value that no case expects, so a lookup that answers 1 without storing
        // anything would be caught.
        ScriptValue out = Script_Int(-1);
        int found = Script_LookupVariable(ctx, c.link, &ref, &out);
        values.push_back(out);
        if (c.type < 0) {
            EXPECT_EQ(0, found);
            const RecordedError *e = Thrown();
            ASSERT_NE(nullptr, e);
            EXPECT_EQ(SCRIPT_REFERENCE_ERROR, e->code);
            EXPECT_EQ(std::string(c.name) + " is not defined.", e->message);
            // The error stays recorded in the context, so it is cleared before the next case
            // starts a lookup.
            Script_ResetAfterError(ctx);
            continue;
        }
        EXPECT_EQ(1, found);
        EXPECT_EQ(c.type, out.type);
        if (c.type == SCRIPT_INT)
            EXPECT_EQ(c.integer, out.integer);
    }
    Script_ReleaseScopeChain(head, -1);
    Script_ReleaseScopeChain(no_table, -1);
    Script_RefObject(engine, act, -1);
}

// Variables not held yet are declared undefined; named function
// declarations become closures over the call's chain; expressions do not.
TEST_F(FunctionsTest, DeclaringVariablesAndNestedFunctions)
{
    // The name a is both a parameter and a variable. Declaring the variable must not reset it, so
    // the argument 8 has to survive.
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"a"}, {"a", "x"});
    // Nest hands the reference over: from here on the parent block owns the inner one, and the
    // fixture no longer releases it itself.
    Nest(code, Code(CODE_KIND_FUNCTION, {"q"}, {}, "inner"));
    Nest(code, Code(CODE_KIND_EXPRESSION, {}, {}, "expr"));
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    Arguments({Script_Int(8)});
    ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
    int32_t act = context->frame.variables;
    EXPECT_EQ(8, Get(act, "a").integer);
    EXPECT_EQ(1, Script_HasProperty(ctx, act, A("x")));
    EXPECT_EQ(SCRIPT_UNDEFINED, Get(act, "x").type);
    ScriptValue inner = Get(act, "inner");
    ASSERT_EQ(SCRIPT_OBJECT, inner.type);
    EXPECT_EQ(&ScriptFunctionClass, ClassOf(inner.index));
    // The closure shares the call's own link. This captures the activation, so it is not recycled
    // when the call ends.
    EXPECT_EQ(context->frame.scope, ScopeOf(engine, inner.index));
    EXPECT_EQ(1, Get(inner.index, "length").integer);
    EXPECT_EQ(0, Script_HasProperty(ctx, act, A("expr")));
    EXPECT_EQ(1, Script_CheckActivation(engine, act));
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);

    // Top-level code: the this object holds the variables; names it
    // already has are left alone.
    HeapHandle top = Code(CODE_KIND_SCRIPT, {}, {"kept", "fresh"});
    int32_t script = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, top, nullptr);
    ScriptValue five = Script_Int(5);
    Script_PutPropertyByName(ctx, global, "kept", 4, &five, 0);
    Arguments({});
    ASSERT_EQ(1, Script_Call(ctx, global, script, &context->frame.stack));
    EXPECT_EQ(global, context->frame.variables);
    // Top-level code gets no activation and no link of its own: the global object holds its
    // variables, and the function's own chain already leads there.
    EXPECT_EQ(ScopeOf(engine, script), context->frame.scope);
    EXPECT_EQ(5, Get(global, "kept").integer);
    EXPECT_EQ(SCRIPT_ATTR_PERMANENT, EntryAttributes(global, "fresh"));
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_NORMAL);
    // Neither call may add to the list: the first activation was captured by the inner closure,
    // and the second call had none.
    EXPECT_EQ(0, context->recycled_count);
    // The frame held the global object as this and as the variable object. With the frame gone,
    // only the fixture's reference is left.
    EXPECT_EQ(1, Refs(global));
    Script_RefObject(engine, f, -1);
    Script_RefObject(engine, script, -1);
}

// A refused call answers 0 before any frame is pushed, so the depth is unchanged and the caller is
// still the current frame. The TypeError is found in the context's completion value, where Thrown
// looks for it.
TEST_F(FunctionsTest, CallingAValueThatCannotBeCalled)
{
    int32_t plain = NewPlain(object_proto);
    Arguments({});
    int32_t depth = context->frames.count;
    EXPECT_EQ(0, Script_Call(ctx, global, plain, &context->frame.stack));
    EXPECT_EQ(depth, context->frames.count);
    const RecordedError *e = Thrown();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(SCRIPT_TYPE_ERROR, e->code);
    EXPECT_EQ("", e->message);
}

// A native call copies the arguments (with references) onto its own frame
// and lends a reusable wrapper this.
TEST_F(FunctionsTest, NativeCallFrame)
{
    int32_t f = Native(&Plain);
    ScriptValue text = Str("text");
    // Noted before the string is pushed anywhere, so the later counts can be compared with it
    // whatever number of references a new string starts with.
    int32_t refs = ((ScriptStringHeader *)text.string->block)->count;
    int32_t wrapper = Script_AllocObject(engine, SCRIPT_GEN_YOUNG | SCRIPT_GEN_TEMP_WRAPPER);
    Script_SetClass(engine, wrapper, &ScriptObjectClass);
    Arguments({Script_Int(1), text});
    // A copy of the stack's fields, not a reference: the call replaces context->frame, and the
    // caller's top would no longer be there to compare with.
    ScriptValueStack caller = context->frame.stack;
    ASSERT_EQ(1, Script_Call(ctx, wrapper, f, &context->frame.stack));
    ScriptFrame &frame = context->frame;
    EXPECT_EQ(SCRIPT_FRAME_CALL, frame.kind);
    EXPECT_EQ(NoNative, frame.native);
    // A native frame has no code and no position in any. The -1 sets it apart from a script frame,
    // which starts at instruction 0.
    EXPECT_EQ(-1, frame.instruction);
    EXPECT_EQ(nullptr, frame.code);
    // The new frame begins where the caller's values end. The two arguments are copied there, so
    // its top is two further on.
    EXPECT_EQ(caller.top, frame.stack.base);
    EXPECT_EQ(caller.top + 2, frame.stack.top);
    EXPECT_EQ(1, Script_StackValue(&frame.stack, frame.stack.base).integer);
    EXPECT_EQ(text.string, Script_StackValue(&frame.stack, frame.stack.base + 1).string);
    EXPECT_EQ(refs + 2, ((ScriptStringHeader *)text.string->block)->count);  // caller's and frame's copies
    EXPECT_TRUE(frame.flags & SCRIPT_FRAME_LENT_WRAPPER);
    ScriptObject *record = Script_LockObject(engine, wrapper);
    EXPECT_TRUE(record->flags & SCRIPT_OBJ_WRAPPER_IN_USE);
    Script_UnlockObject(engine, wrapper);
    // While the call runs, the frame holds one reference to the function and one to its this
    // object. Unwinding gives both back.
    EXPECT_EQ(2, Refs(f));
    EXPECT_EQ(2, Refs(wrapper));
    Script_UnwindAll(ctx);
    EXPECT_EQ(1, Refs(f));
    EXPECT_EQ(1, Refs(wrapper));
    // The frame's copies went with it, the caller's arguments after the call.
    EXPECT_EQ(refs, ((ScriptStringHeader *)text.string->block)->count);
}

// The test walks the value's prototype chain in search of the function's "prototype" object, and
// the walk starts at the value's prototype, not at the value. So grandchild, two steps away, is an
// instance, while the prototype object itself is not.
TEST_F(FunctionsTest, HasInstance)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {});
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    int32_t p = Get(f, "prototype").index;
    int32_t child = NewPlain(p), grandchild = NewPlain(child), stranger = NewPlain(object_proto);
    struct Case {
        const char *name;
        ScriptValue value;
        int answer;
    } cases[] = {
        {"child", Obj(child), 1},
        {"grandchild", Obj(grandchild), 1},
        {"the prototype itself", Obj(p), 0},
        {"stranger", Obj(stranger), 0},
        {"a number", Script_Int(3), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, ClassOf(f)->has_instance(ctx, f, &c.value));
        // A value that is no object simply answers 0. It must not raise an error, unlike a bad
        // "prototype" on the function's side.
        EXPECT_EQ(nullptr, Thrown());
    }
    ScriptValue number = Script_Int(4);
    // The assignment works because a script function's "prototype" is permanent but not read-only.
    // 9 is the length of the name.
    Script_AssignByName(ctx, f, "prototype", 9, &number);
    ScriptValue v = Obj(child);
    // The answer is 0 here as well, so it does not by itself tell a plain no from a failure. The
    // error in the completion value makes the difference.
    EXPECT_EQ(0, ClassOf(f)->has_instance(ctx, f, &v));
    const RecordedError *e = Thrown();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(SCRIPT_TYPE_ERROR, e->code);
    EXPECT_EQ("Right operand prototype of the 'instanceof' operator is not an object.", e->message);
    Script_RefObject(engine, f, -1);
}

// new: the object's prototype is the function's "prototype" when that is
// an object, else the Object prototype; the call runs with it as this.
TEST_F(FunctionsTest, ConstructMakesTheThisObject)
{
    struct Case {
        const char *name;
        bool replace_with_number;
        bool native;
    } cases[] = {
        {"script, own prototype", false, false},
        {"script, prototype replaced by a number", true, false},
        {"native, own prototype", false, true},
        {"native, prototype replaced by a number", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t f = c.native ? Native(&Plain)
                             : Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG,
                                                  Code(CODE_KIND_FUNCTION, {}), nullptr);
        if (c.replace_with_number) {
            // (A native's "prototype" is read-only: replaced beneath the assignment.)
            ScriptValue n = Script_Int(1);
            Script_PutPropertyByName(ctx, f, "prototype", 9, &n, 0);
        }
        // The own prototype is read before the construction, which also makes the delayed object.
        // For a replaced one the expectation is the Object prototype, since a number cannot serve
        // as a prototype.
        int32_t expected = c.replace_with_number ? object_proto : Get(f, "prototype").index;
        Arguments({});
        // Set immediately before construct, because the kind is taken by the next frame that is
        // pushed.
        context->next_frame_kind = SCRIPT_FRAME_CONSTRUCT;
        // There is no this object to pass yet, hence the 0. The operation makes the object and
        // gives it to the frame.
        ClassOf(f)->construct(ctx, 0, f, &context->frame.stack);
        ASSERT_EQ(SCRIPT_FRAME_CONSTRUCT, context->frame.kind);
        int32_t self = context->frame.self;
        EXPECT_NE(0, self);
        EXPECT_EQ(expected, PrototypeOf(engine, self));
        EXPECT_EQ(1, Refs(self));  // the frame's
        // A body ending without an object value answers the new object.
        context->completion = Script_Int(5);
        // The body completes with 5, which is no object, so the construct frame answers its this
        // object instead. In an ordinary call the 5 itself would be the result.
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
        EXPECT_EQ(self, Result().index);
        Script_RefObject(engine, f, -1);
    }
}

// The default value picks its method by hint and phase and starts its call
// with the object as this; a method that is not callable answers -5.
TEST_F(FunctionsTest, DefaultValueChoosesItsMethod)
{
    int32_t to_string = Native(&Plain), value_of = Native(&Plain);
    int32_t obj = NewPlain(object_proto);
    ScriptValue ts = Obj(to_string);
    Script_PutPropertyByName(ctx, obj, "toString", 8, &ts, 0);
    ScriptValue vo = Obj(value_of);
    Script_PutPropertyByName(ctx, obj, "valueOf", 7, &vo, 0);
    // Phase 0 is the first method to try and phase 1 the other one. Only the string hint begins
    // with toString; the number hint and no hint begin with valueOf.
    struct Case {
        int32_t hint, phase, method;
    } cases[] = {
        {SCRIPT_HINT_STRING, 0, to_string}, {SCRIPT_HINT_STRING, 1, value_of},
        {SCRIPT_HINT_NUMBER, 0, value_of},  {SCRIPT_HINT_NUMBER, 1, to_string},
        {SCRIPT_HINT_NONE, 0, value_of},    {SCRIPT_HINT_NONE, 1, to_string},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint * 10 + c.phase);
        int32_t depth = context->frames.count;
        // The answer says that a call was started, not that a value is ready. The chosen method
        // now has a frame, and its result comes when that frame ends.
        EXPECT_EQ(SCRIPT_CALL_STARTED, Script_DefaultToPrimitive(ctx, obj, c.hint, c.phase));
        ASSERT_EQ(depth + 1, context->frames.count);
        EXPECT_EQ(c.method, context->frame.callee);
        EXPECT_EQ(obj, context->frame.self);
        Script_UnwindAll(ctx);
    }
    // Not callable: a number, or missing altogether (the prototype is plain).
    ScriptValue n = Script_Int(1);
    Script_PutPropertyByName(ctx, obj, "valueOf", 7, &n, 0);
    EXPECT_EQ(SCRIPT_NOT_HELD, Script_DefaultToPrimitive(ctx, obj, SCRIPT_HINT_NUMBER, 0));
    // Without a prototype there is nowhere to find toString or valueOf, so both phases are
    // refused, and no frame may be left behind.
    int32_t bare = NewPlain(0);
    EXPECT_EQ(SCRIPT_NOT_HELD, Script_DefaultToPrimitive(ctx, bare, SCRIPT_HINT_STRING, 0));
    EXPECT_EQ(SCRIPT_NOT_HELD, Script_DefaultToPrimitive(ctx, bare, SCRIPT_HINT_STRING, 1));
    EXPECT_EQ(0, context->frames.count);
}

// Every allocation of making a function or entering an activation may
// fail: each attempt ends cleanly with nothing left behind.
TEST_F(FunctionsTest, MakingFunctionsAndActivationsUnderMemoryPressure)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"a", "b"}, {"c"});
    // Warm the pools so that their first pages are not counted as leaks.
    int32_t warm = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    // Destroyed outright, since giving back the reference alone could leave the object in the
    // pool, and its memory would blur what the sweeps below measure.
    Script_DestroyObject(engine, warm);
    // These values stay on the stack for both sweeps. One argument for two parameters means that
    // each entry also has to bind a missing one.
    Arguments({Script_Int(1)});
    int32_t act = Script_EnterActivation(ctx, holder, &context->frame.stack, code);
    Script_DestroyObject(engine, act);
    // A failed allocation leaves its error in the context. It is cleared after every attempt so
    // that the next one starts from a normal state.
    auto clear_error = [&] {
        context->error_state = SCRIPT_STATE_NORMAL;
        context->flags = 0;
    };
    // The lambda answers false when the function could not be made and true when it could. A
    // function that was made must pass its consistency check and is destroyed again, so every
    // attempt starts with the same objects.
    MemorySweep([&] {
        int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
        clear_error();
        if (!f)
            return false;
        EXPECT_EQ(1, Script_CheckFunction(engine, f));
        Script_DestroyObject(engine, f);
        return true;
    });
    // Back to the test's own reference: neither a failed attempt nor a destroyed function has kept
    // one on the code.
    EXPECT_EQ(1, CodeRefs(code));
    MemorySweep([&] {
        int32_t a = Script_EnterActivation(ctx, holder, &context->frame.stack, code);
        clear_error();
        if (!a)
            return false;
        EXPECT_EQ(1, Script_CheckActivation(engine, a));
        Script_DestroyObject(engine, a);
        return true;
    });
}

namespace {

// Walks the whole object pool from its first entry until the index 0 that ends it, and compares
// class pointers. The result is a count of objects in the pool, whether or not anything still
// refers to them.
int32_t CountIn(ScriptEngine *engine, const ScriptClass *cls)
{
    int32_t n = 0;
    for (int32_t at = ListPool_At(&engine->objects, 0); at; at = ListPool_Next(&engine->objects, at))
        n += Script_ObjectClass(engine, at) == cls;
    return n;
}

}  // namespace

// Script_Prepare compiles the text into a script function and starts its
// call: a context whose current frame runs the top-level code with the
// global object as this and variable object.
TEST_F(FunctionsTest, PreparedScriptStartsItsCall)
{
    auto CountFunctions = [&] { return CountIn(engine, &ScriptFunctionClass); };
    static const char text[] = "var x = 1; function f(a) { return a; }";
    ScriptContextHandle prepared =
        Script_Prepare(realm, text, (int32_t)sizeof text - 1, 1, CODE_KIND_SCRIPT, CODE_TOP_LEVEL, nullptr);
    ASSERT_NE(nullptr, prepared);
    // The block is read without a lock, so all uses of c come before the property checks below,
    // which intern names and may move it.
    ScriptContext *c = (ScriptContext *)prepared->block;
    ASSERT_EQ(1, c->frames.count);
    EXPECT_EQ(SCRIPT_FRAME_CALL, c->frame.kind);
    EXPECT_EQ(global, c->frame.self);
    EXPECT_EQ(global, c->frame.variables);
    // Nothing has run yet. Still, x is already held by the global object and f is already a
    // function, because starting the call declares variables and nested functions before the first
    // instruction.
    EXPECT_EQ(0, c->frame.instruction);
    EXPECT_EQ(CODE_KIND_SCRIPT, ((CodeBlock *)c->frame.code->block)->kind);
    EXPECT_EQ(c->frame.code, Script_FunctionCode(engine, c->frame.callee));
    EXPECT_EQ(1, Refs(c->frame.callee));  // the frame's
    EXPECT_EQ(SCRIPT_ATTR_PERMANENT, EntryAttributes(global, "x"));
    ScriptValue f = Get(global, "f");
    ASSERT_EQ(SCRIPT_OBJECT, f.type);
    EXPECT_EQ(1, Get(f.index, "length").integer);
    Script_FreeContext(prepared);

    // Refusals leave nothing behind (the heap check at the end).
    struct Refusal {
        const char *name;
        const char *text;
        uint32_t flags;
    } refusals[] = {
        {"a precompiled image", "var y;", CODE_TOP_LEVEL | CODE_FROM_IMAGE},
        {"a syntax error", "var = ;", CODE_TOP_LEVEL},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Counted anew for each refusal, so a function object left over from a half-finished
        // preparation would show as a difference.
        int32_t functions = CountFunctions();
        EXPECT_EQ(nullptr, Script_Prepare(realm, r.text, (int32_t)strlen(r.text), 1, CODE_KIND_SCRIPT, r.flags,
                                          nullptr));
        EXPECT_EQ(functions, CountFunctions());
        // The first text declares y. Its absence shows that the refusal came before the call could
        // declare anything on the global object.
        EXPECT_EQ(-1, EntryAttributes(global, "y"));
    }
}

// Script_BeginCall on a value that cannot be called resets the context.
TEST_F(FunctionsTest, BeginCallResetsTheContextOnFailure)
{
    int32_t plain = NewPlain(object_proto);
    EXPECT_EQ(0, Script_BeginCall(ctx, global, plain));
    EXPECT_EQ(SCRIPT_STATE_CAUGHT, context->error_state);  // the TypeError ended the script
    EXPECT_FALSE(context->flags & SCRIPT_CTX_EXCEPTION);
    EXPECT_EQ(SCRIPT_TYPE_ERROR, Thrown()->code);
    HeapHandle code = Code(CODE_KIND_FUNCTION, {});
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    // The failed call above left its state in the context, so it is set back by hand before the
    // next call is begun.
    context->error_state = SCRIPT_STATE_NORMAL;
    EXPECT_EQ(1, Script_BeginCall(ctx, global, f));
    EXPECT_EQ(f, context->frame.callee);
    Script_RefObject(engine, f, -1);
}

// Compiles a function from separate parameter and body texts and closes it over a chain the caller
// supplies. The caller keeps its own reference to the link and must release it; the function takes
// another.
TEST_F(FunctionsTest, CompiledFunctionOverAGivenChain)
{
    int32_t with = NewPlain(object_proto);
    HeapHandle link = Script_NewScopeLink(with, nullptr);
    static const char parameters[] = "a,b", body[] = "return a + b;";
    // Both lengths leave out the terminating zero: 3 is that of "a,b", and sizeof body includes
    // the zero, hence the minus one.
    int32_t f = Script_CompileFunction(ctx, holder, SCRIPT_GEN_YOUNG, link, parameters, 3, body,
                                       (int32_t)sizeof body - 1, 1, CODE_KIND_FUNCTION, 0);
    ASSERT_NE(0, f);
    EXPECT_EQ(link, ScopeOf(engine, f));
    EXPECT_EQ(2, Link(link)->refs);
    HeapHandle code = Script_FunctionCode(engine, f);
    EXPECT_EQ(1, CodeRefs(code));  // the compile's reference went to the function
    EXPECT_EQ(2, Get(f, "length").integer);
    EXPECT_TRUE(Script_CodeFlags(engine, f) & CODE_FINISHED);
    Script_ReleaseScopeChain(link, -1);
    // A body with a stray brace answers 0 and makes no function. The reason is left in the
    // completion value as a SyntaxError.
    EXPECT_EQ(0, Script_CompileFunction(ctx, holder, SCRIPT_GEN_YOUNG, nullptr, nullptr, 0, "}", 1, 1,
                                        CODE_KIND_FUNCTION, 0));
    EXPECT_EQ(SCRIPT_SYNTAX_ERROR, Thrown()->code);
    Script_RefObject(engine, f, -1);
}

// The delayed "arguments" of an activation that outlived its call is not
// made from whatever call now runs at the same depth.
TEST_F(FunctionsTest, ArgumentsOfAnEndedCallAreNotTakenFromAnother)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"a"});
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    int32_t g = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, Code(CODE_KIND_FUNCTION, {"b"}), nullptr);
    Arguments({Script_Int(1)});
    ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
    int32_t act = context->frame.variables;
    // Without this reference the ended call would put the activation in the recycled list, and the
    // call of g below would take it as its own.
    Script_RefObject(engine, act, 1);  // kept past its call
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    EXPECT_EQ(SCRIPT_UNDEFINED, Get(act, "arguments").type);  // no call at its depth
    Arguments({Script_Int(2), Script_Int(3)});
    ASSERT_EQ(1, Script_Call(ctx, global, g, &context->frame.stack));
    // A precondition of the check, not its subject: act carries the same depth as the running call
    // of g, so a lookup by depth alone would pick the arguments 2 and 3 of the wrong function.
    ASSERT_EQ(Script_ActivationDepth(engine, act), context->frames.count);
    EXPECT_EQ(SCRIPT_UNDEFINED, Get(act, "arguments").type);
    // The counterpart: the running call's own activation does get its arguments object, and callee
    // shows that it belongs to g.
    ScriptValue own = Get(context->frame.variables, "arguments");
    ASSERT_EQ(SCRIPT_OBJECT, own.type);
    EXPECT_EQ(g, Get(own.index, "callee").index);
    Script_RefObject(engine, act, -1);
    Script_RefObject(engine, f, -1);
    Script_RefObject(engine, g, -1);
}

// The mark operations reach what each kind holds outside its properties.
TEST_F(FunctionsTest, MarkOperationsReachWhatTheyHold)
{
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"a"});
    int32_t with = NewPlain(0);
    HeapHandle link = Script_NewScopeLink(with, nullptr);
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, link);
    Script_ReleaseScopeChain(link, -1);
    int32_t native = Native(&Plain);
    int32_t held = NewPlain(0);
    Arguments({Obj(held)});
    ASSERT_EQ(1, Script_Call(ctx, global, f, &context->frame.stack));
    int32_t act = context->frame.variables;
    // Reading "arguments" makes the object and stores it among the activation's variables, so that
    // the last case can expect the activation to reach it.
    int32_t args = Get(act, "arguments").index;
    auto marks = [&](int32_t obj) {
        ScriptObject *record = Script_LockObject(engine, obj);
        int m = record->mark;
        Script_UnlockObject(engine, obj);
        return m;
    };
    // Every mark in the pool is cleared before a case, otherwise an object reached by an earlier
    // one would count as reached again.
    auto clear = [&] {
        for (int32_t at = ListPool_At(&engine->objects, 0); at; at = ListPool_Next(&engine->objects, at)) {
            Script_LockObject(engine, at)->mark = 0;
            Script_UnlockObject(engine, at);
        }
        engine->mark_depth = 0;
    };
    // One call of mark goes a single step. The arguments object reaches the activation, but held,
    // which lies in that activation's variable a, stays unmarked until the activation's own
    // operation runs.
    struct Case {
        const char *name;
        int32_t obj;
        std::vector<int32_t> reached;
        std::vector<int32_t> not_reached;
    } cases[] = {
        {"script function: holder and chain", f, {holder, with}, {held, act}},
        {"native function: holder", native, {holder}, {with, global}},
        {"arguments object: its activation", args, {act}, {holder, held}},
        {"activation: its variables' objects", act, {held, args}, {holder, f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        ClassOf(c.obj)->mark(engine, c.obj);
        for (int32_t obj : c.reached)
            EXPECT_EQ(1, marks(obj)) << obj;
        for (int32_t obj : c.not_reached)
            EXPECT_EQ(0, marks(obj)) << obj;
    }
    // Leaves no marks behind from the last case for whatever walks the objects next.
    clear();
    Script_RefObject(engine, f, -1);
}

// The argument readers convert an object through its default value: a
// toString that cannot be called gives way to valueOf, whose call is
// started with its result bound for the argument's slot.
TEST_F(FunctionsTest, ArgumentConversionStartsTheMethodCall)
{
    int32_t value_of = Native(&Plain);
    int32_t obj = NewPlain(object_proto);
    ScriptValue n = Script_Int(1), vo = Obj(value_of);
    Script_PutPropertyByName(ctx, obj, "toString", 8, &n, 0);
    Script_PutPropertyByName(ctx, obj, "valueOf", 7, &vo, 0);
    int32_t reader = Native(&Plain);
    // The object is argument 1, behind a plain 0, so a result written to the wrong slot would be
    // noticed.
    Arguments({Script_Int(0), Obj(obj)});
    ASSERT_EQ(1, Script_Call(ctx, global, reader, &context->frame.stack));
    int32_t depth = context->frames.count;
    // Null here means not yet, not failure: a method call has been pushed on top of the reader,
    // which has to return and ask again once that call is done.
    EXPECT_EQ(nullptr, Script_ArgString(ctx, &context->frame.stack, 1));
    ASSERT_EQ(depth + 1, context->frames.count);
    EXPECT_EQ(value_of, context->frame.callee);
    EXPECT_EQ(obj, context->frame.self);
    // The method answers a string: it lands in argument 1 of the reader.
    context->completion = Str("seven");
    // Str leaves its reference in values for Drop to release. Copying the value onto itself takes
    // a further one for the completion, which the unwinding passes on.
    Script_CopyValue(&context->completion, &context->completion);
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    ASSERT_EQ(depth, context->frames.count);
    // The same request now finds a string in the slot and answers at once, without starting
    // another call.
    ScriptString s = Script_ArgString(ctx, &context->frame.stack, 1);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("seven", Text(Script_StringValue(s)));
}
