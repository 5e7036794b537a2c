// Tests of contexts and realms: the value stack and its growth, argument
// pointers and their release, the restartable argument conversion, throws
// and the message formatter.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/memory_sweep.h"

namespace {

// Fixture for tests that need a live context. SetUp makes one on top of the base fixture's engine,
// pins its record, and keeps a direct pointer to the value stack inside it, so tests can mix
// engine calls with raw looks at the stack's fields.
class ScriptContextTest : public ScriptTest {
protected:
    ScriptContextHandle ctx = nullptr;
    // Points into the context record itself, so it holds good only between the Heap_Lock in SetUp
    // and the Heap_Unlock in TearDown.
    ScriptValueStack *stack = nullptr;
    void SetUp() override
    {
        ScriptTest::SetUp();
        ctx = NewRunningContext();
        Heap_Lock(ctx);  // the record stays put while the test uses it
        stack = &Ctx(ctx)->frame.stack;
    }
    // Undoes SetUp in reverse: the record is unpinned first, then the base fixture tears down.
    // `stack` must not be used after the unlock.
    void TearDown() override
    {
        Heap_Unlock(ctx);
        ScriptTest::TearDown();
    }
    // The number of arguments. base and top are element indexes into the block, and element 0 is
    // the header, so a fresh stack has both at 1 and counts 0.
    int32_t Count() const { return stack->top - stack->base; }
    // Pushes 0 to n-1 and starts again at 0 on each call, so two calls leave two runs of numbers.
    // A failed ASSERT leaves this helper but not the test that called it.
    void PushInts(int32_t n)
    {
        for (int32_t i = 0; i < n; i++) {
            ScriptValue v = Script_Int(i);
            ASSERT_LE(0, Script_StackPush(stack, &v, 1)) << "push " << i;
        }
    }
    // The capacity in bytes, header included. It is read through the handle each time because
    // growth may have moved the block since the last look.
    int64_t Capacity() const { return ((ScriptStackHeader *)stack->block->block)->capacity; }
    // Copies by the stored length, not up to a NUL, and the result no longer depends on the script
    // string, which may then be released.
    static std::string Text(ScriptString s)
    {
        return std::string(Script_StringBytes(s), (size_t)Script_StringLength(s));
    }
};

TEST_F(ScriptContextTest, NewContextAndStackStartAsDescribed)
{
    ScriptContext *context = Ctx(ctx);
    EXPECT_EQ(-1, context->next_frame_kind);
    EXPECT_EQ(SCRIPT_FRAME_BASE, context->frame.kind);
    EXPECT_EQ(1, stack->base);
    EXPECT_EQ(1, stack->top);
    EXPECT_EQ(-1, stack->result_slot);
    EXPECT_EQ(SCRIPT_CALL_PLAIN, stack->call_shape);
    EXPECT_EQ(SCRIPT_STACK_INITIAL_BYTES, Capacity());
    EXPECT_EQ(ctx, engine->contexts);
}

// The block grows at least twofold, so deep pushes cost linear time.
TEST_F(ScriptContextTest, StackGrowsGeometrically)
{
    // Elements in the first block. The header takes one of them, so per_block - 1 values fit
    // before the stack has to grow.
    int32_t per_block = SCRIPT_STACK_INITIAL_BYTES / (int32_t)sizeof(ScriptValue);
    PushInts(per_block);  // element 0 is the header: this is one past
    EXPECT_EQ(2 * SCRIPT_STACK_INITIAL_BYTES, Capacity());
    // Now 6 * per_block values and the header are needed, one element more than six times the
    // first block. Doubling passes 2 and 4 and stops at 8.
    PushInts(5 * per_block);
    EXPECT_EQ(8 * SCRIPT_STACK_INITIAL_BYTES, Capacity());
    ASSERT_EQ(6 * per_block, Count());
    // Samples every 97th value to show that growth kept the contents. The second run began at 0
    // again, so value per_block is expected to be 0, value per_block + 1 to be 1, and so on.
    for (int32_t i = 0; i < Count(); i += 97)
        EXPECT_EQ(i < per_block ? i : i - per_block, Script_StackValue(stack, stack->base + i).integer);
    ScriptValue v = Script_Int(1);
    // The count alone would fill the largest block, leaving no room for the header and the values
    // already there. Just one value lies behind the pointer, so the refusal has to come before
    // anything is copied.
    EXPECT_EQ(-1, Script_StackPush(stack, &v, SCRIPT_STACK_MAX_BYTES / (int32_t)sizeof(ScriptValue)));
}

// An argument pointer keeps the block in place only until its release;
// afterwards pushes past the capacity move the block and succeed.
TEST_F(ScriptContextTest, PushesPastCapacitySucceedAfterTheArgumentPointerIsReleased)
{
    HeapDebugMoveAll = 1;  // every resize that can move a block does
    PushInts(2);
    ScriptValue *arg = Script_ArgPointer(stack, 1);
    EXPECT_EQ(1, arg->integer);
    EXPECT_EQ(SCRIPT_UNDEFINED, Script_ArgPointer(stack, 5)->type);  // shared undefined
    // Two calls above asked for a pointer, one of them for an argument that does not exist, and
    // each is paired with a release. From here on the block may move again.
    Script_ArgRelease(stack);
    Script_ArgRelease(stack);
    int32_t per_block = SCRIPT_STACK_INITIAL_BYTES / (int32_t)sizeof(ScriptValue);
    // With the two values above and the header this needs more than three times the first block,
    // so the block grows, and moves, during these pushes.
    PushInts(3 * per_block);
    EXPECT_FALSE(Ctx(ctx)->flags & SCRIPT_CTX_FAULT);
    ScriptValue *args = nullptr;
    EXPECT_EQ(2 + 3 * per_block, Script_ArgArray(stack, &args));
    // Argument 1 dates from before the move. Reading 1 through the new pointer shows that the
    // values went along; `arg` from above must not be used any more.
    EXPECT_EQ(1, args[1].integer);
    Script_ArgRelease(stack);
    Script_ArgRelease(stack);  // one too many changes nothing
    // The stack now passes four times the first block, so it has to grow once more. This shows
    // that the surplus release did not upset the count of held pointers.
    PushInts(per_block);
    // The switch is global to the heap, so it is cleared for the tests that follow.
    HeapDebugMoveAll = 0;
}

TEST_F(ScriptContextTest, FreeingAStackWithArgumentPointersStillHeld)
{
    PushInts(3);
    // Both pointers are left without a release on purpose, and the results are not needed: the
    // point is that freeing the context copes with a stack still held.
    Script_ArgPointer(stack, 0);
    Script_ArgPointer(stack, 2);
    // TearDown frees the context; the heap check at the stop finds no block left.
}

TEST_F(ScriptContextTest, ArgCountPopsAndCopies)
{
    PushInts(1);
    ScriptValue out = Script_Int(9);
    // Argument 2 does not exist. The copy overwrites the 9 with undefined and, unlike the string
    // reader below, leaves the argument count at 1.
    Script_ArgCopy(stack, 2, &out);
    EXPECT_EQ(SCRIPT_UNDEFINED, out.type);
    EXPECT_EQ(1, Count());
    // The string form of a missing argument pads the arguments.
    ScriptString s = Script_ArgString(ctx, stack, 2);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("undefined", Text(s));
    // Reading argument 2 needed slots 1 and 2 to exist, so the count went from 1 to 3.
    EXPECT_EQ(3, Count());
    // Setting the count works both ways: it pads up to 5, then pops down to 1, and argument 0
    // survives both.
    EXPECT_EQ(1, Script_SetArgCount(stack, 5));
    EXPECT_EQ(5, Count());
    EXPECT_EQ(1, Script_SetArgCount(stack, 1));
    EXPECT_EQ(1, Count());
    // The reader converts in place: the integer 0 in slot 0 is replaced by its text, which is why
    // the next line can read the slot's string member.
    EXPECT_EQ(0, Script_ArgString(ctx, stack, 0) == nullptr);
    EXPECT_EQ("0", Text(Script_StackValue(stack, stack->base).string));
    ASSERT_LE(0, Script_PushString(stack, "abc", 3));
    Script_DropTop(stack);
    EXPECT_EQ(1, Count());
    // Argument 1 is absent, so the answer is the empty string, and the slot is added as well: the
    // count becomes 2, which makes the undefined pushed next argument 2.
    EXPECT_EQ("", Text(Script_ArgStringOrEmpty(ctx, stack, 1)));
    ScriptValue undefined = Script_Undefined();
    ASSERT_LE(0, Script_PushValue(ctx, stack, &undefined));
    // An undefined that is really present does not count as absent here, so it gives its text
    // rather than the empty string.
    EXPECT_EQ("undefined", Text(Script_ArgStringOrEmpty(ctx, stack, 2)));
    ASSERT_LE(0, Script_PushValue(ctx, stack, &undefined));
    // This reader differs from the one above: the default is used for a present undefined
    // (argument 3) as well as for an absent argument (6).
    EXPECT_EQ("dflt", Text(Script_ArgStringOr(ctx, stack, 3, "dflt", 4)));
    EXPECT_EQ("dflt", Text(Script_ArgStringOr(ctx, stack, 6, "dflt", 4)));
    // Four arguments were present, 0 to 3, and reading argument 6 padded the list to seven.
    EXPECT_EQ(7, Count());
    ScriptValue fallback = Script_Int(12);
    // Argument 8 lies past the seven present, so the fallback is stored in its slot, and slot 7 on
    // the way is filled with undefined.
    EXPECT_EQ(1, Script_ArgNumberIfMissing(ctx, stack, 8, &fallback));
    EXPECT_EQ(12, Script_StackValue(stack, stack->base + 8).integer);
    ScriptValue number = Script_Int(-3);
    EXPECT_EQ(1, Script_ArgNumberOrDefault(ctx, stack, 7, &number));  // undefined keeps it
    EXPECT_EQ(-3, number.integer);
    // Argument 8 holds the 12 stored above, a real number, so it replaces the -3 that the
    // undefined argument 7 had left alone.
    EXPECT_EQ(1, Script_ArgNumberOrDefault(ctx, stack, 8, &number));
    EXPECT_EQ(12, number.integer);
}

TEST_F(ScriptContextTest, JoinValues)
{
    ASSERT_LE(0, Script_PushString(stack, "a", 1));
    PushInts(2);  // 0, 1
    ScriptValue undefined = Script_Undefined();
    ASSERT_LE(0, Script_PushValue(ctx, stack, &undefined));
    // first and last are inclusive. Negative positions count from the end: with four values, -2
    // and -1 mean 2 and 3. Positions out of range are clamped, so -9 to 9 covers all four, and a
    // range whose first lies past its last gives an empty string, not a failure.
    struct Case {
        int32_t first, last;
        const char *separator;
        const char *expected;
    } cases[] = {
        {0, 3, ", ", "a, 0, 1, undefined"},
        {-2, -1, "", "1undefined"},
        {1, 1, "-", "0"},
        {2, 1, "-", ""},
        {-9, 9, "|", "a|0|1|undefined"},
    };
    for (const Case &c : cases) {
        ScriptString s = Script_JoinValues(ctx, stack, c.first, c.last, c.separator,
                                           (int32_t)std::strlen(c.separator));
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.expected, Text(s));
        // The joined string comes with a reference for the caller. It is given back in each round,
        // or the string would outlive the test.
        Script_ReleaseString(s, -1);
    }
}

TEST_F(ScriptContextTest, NumberArgumentsAndReferences)
{
    ASSERT_LE(0, Script_PushString(stack, " 12 ", 4));
    ScriptValue values[] = {Script_Bool(1), Script_Null()};
    Script_StackPush(stack, values, 2);
    // Blanks around a numeric string are ignored, true gives 1, null gives 0, and argument 4,
    // which is absent, gives NaN.
    struct Case {
        int32_t argument;
        int32_t type;
        int32_t integer;
    } cases[] = {{0, SCRIPT_INT, 12}, {1, SCRIPT_INT, 1}, {2, SCRIPT_INT, 0}, {4, SCRIPT_NAN, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        ScriptValue out = Script_Undefined();
        // The answer is 1 for the NaN case too: a value that is no number is still a successful
        // conversion, so callers have to look at the type.
        ASSERT_EQ(1, Script_ArgNumber(ctx, stack, c.argument, &out));
        EXPECT_EQ(c.type, out.type);
        if (c.type == SCRIPT_INT)
            EXPECT_EQ(c.integer, out.integer);
        // Converted in place.
        EXPECT_EQ(c.type, Script_StackValue(stack, stack->base + c.argument).type);
    }
    // Three values were pushed; reading argument 4 padded the list with slots 3 and 4.
    EXPECT_EQ(5, Count());
    // A reference pair: an object or null, then a name.
    Script_SetArgCount(stack, 0);
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    ScriptValue name = Script_Undefined();
    name.type = SCRIPT_LEFT_ID;
    name.atom = engine->atoms[SCRIPT_ATOM_LENGTH];
    ScriptValue pair[] = {Script_ObjectValue(engine, obj), name, Script_Int(1)};
    // Pushes just the object and the name. The third element follows later, because the reader
    // wants a value after the pair before it accepts the reference.
    ASSERT_LE(0, Script_StackPush(stack, pair, 2));
    int32_t held = -1;
    Atom atom = nullptr;
    EXPECT_EQ(0, Script_ArgReference(stack, 0, &held, &atom));  // fewer than three values
    ASSERT_LE(0, Script_StackPush(stack, pair + 2, 1));
    EXPECT_EQ(1, Script_ArgReference(stack, 0, &held, &atom));
    EXPECT_EQ(obj, held);
    EXPECT_EQ(engine->atoms[SCRIPT_ATOM_LENGTH], atom);
    EXPECT_EQ(0, Script_ArgReference(stack, 1, &held, &atom));  // malformed: no name after
    stack->top = stack->base;  // the raw pushes took no references
}

// The default-value operation of a fake class answers from a script per
// call; a -11 answer stands for a started method call, whose result the
// test then stores in the argument as the interpreter would.
struct Answer {
    int32_t code;
    bool primitive_result;  // the started call (or the in-place conversion) leaves a primitive
};
// A queue used up from the front, one entry per call of the fake operation. Once it is empty the
// operation answers SCRIPT_NOT_HELD.
std::vector<Answer> Answers;
std::vector<std::pair<int32_t, int32_t>> Calls;  // (hint, phase)
// The operation receives a context handle but no stack, so the test passes the stack through this
// global and must set it before the first conversion.
ScriptValueStack *CurrentStack;

// Logs the call, takes the next answer and, for a successful in-place conversion, writes 77 into
// the argument named by result_slot. The reader must therefore have set result_slot before it
// calls the class.
int ScriptedDefaultValue(ScriptContextHandle, int32_t, int32_t hint, int32_t phase)
{
    Calls.push_back({hint, phase});
    Answer a = Answers.empty() ? Answer{SCRIPT_NOT_HELD, false} : Answers.front();
    if (!Answers.empty())
        Answers.erase(Answers.begin());
    if (a.code == SCRIPT_OK && a.primitive_result) {
        int32_t slot = CurrentStack->base + CurrentStack->result_slot;
        Heap_Lock(CurrentStack->block);
        ((ScriptValue *)CurrentStack->block->block)[slot] = Script_Int(77);
        Heap_Unlock(CurrentStack->block);
    }
    return a.code;
}

// Each step calls the same reader again, as an interpreter restarting an instruction would. A null
// answer may mean that a method was started, that the call failed, or that an error was thrown;
// the calls seen and the recorded error tell these apart.
TEST_F(ScriptContextTest, RestartableConversionEdgeCases)
{
    // Static because the objects keep a pointer to the class and may outlive this function until
    // TearDown. Starting from the inert class gives the other operations something to run.
    static ScriptClass fake = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_FIRST_HOST;
        c.default_value = ScriptedDefaultValue;
        return c;
    }();
    CurrentStack = stack;
    struct Step {
        int32_t argument;
        std::vector<Answer> answers;   // what the class answers in this call
        bool method_result_primitive;  // after a -11, the method's result is a primitive
        int expect_ok;                 // the reader answers a string
        int32_t expect_error;          // error code thrown, -1 none
        // With the string hint, phase 0 is toString and phase 1 is valueOf. {1, 0}, {1, 1} in one
        // step means the first was not held and the reader went straight on to the second.
        std::vector<std::pair<int32_t, int32_t>> calls;  // (hint, phase) seen
    };
    struct Case {
        const char *name;
        std::vector<int32_t> object_args;  // which of two arguments are objects
        // Steps share the conversion progress kept in the stack. In the last case finishing
        // argument 1 moves that progress past argument 0, so going back to an object there is a
        // TypeError without any call to the class.
        std::vector<Step> steps;
    } cases[] = {
        {"toString and valueOf both return objects: toString, valueOf, TypeError",
         {0},
         {{0, {{SCRIPT_CALL_STARTED, false}}, false, 0, -1, {{1, 0}}},
          {0, {{SCRIPT_CALL_STARTED, false}}, false, 0, -1, {{1, 1}}},
          {0, {}, false, 0, SCRIPT_TYPE_ERROR, {}}}},
        {"a method started, then its result found in the argument",
         {0},
         {{0, {{SCRIPT_CALL_STARTED, false}}, true, 0, -1, {{1, 0}}},
          {0, {}, false, 1, -1, {}}}},
        {"toString not callable, valueOf converts in place",
         {0},
         {{0, {{SCRIPT_NOT_HELD, false}, {SCRIPT_OK, true}}, false, 1, -1, {{1, 0}, {1, 1}}}}},
        {"neither callable: TypeError",
         {0},
         {{0, {{SCRIPT_NOT_HELD, false}, {SCRIPT_NOT_HELD, false}}, false, 0, SCRIPT_TYPE_ERROR,
           {{1, 0}, {1, 1}}}}},
        {"a failure is passed on and the state stepped back",
         {0},
         {{0, {{SCRIPT_FAILED, false}}, false, 0, -1, {{1, 0}}},
          {0, {{SCRIPT_OK, true}}, false, 1, -1, {{1, 0}}}}},
        {"argument 0 after argument 1 was converted: TypeError",
         {0, 1},
         {{1, {{SCRIPT_OK, true}}, false, 1, -1, {{1, 0}}},
          {0, {}, false, 0, SCRIPT_TYPE_ERROR, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script_SetArgCount(stack, 0);
        // Progress and error state from the case before must go: old progress would make the
        // reader resume halfway, and a pending exception would keep a new one from being recorded.
        stack->conversion = 0;
        Ctx(ctx)->error_state = 0;
        Ctx(ctx)->flags = 0;
        // The old completion is saved and overwritten first, and its reference dropped afterwards,
        // so the context does not name an object that is being freed. Plain assignment would leave
        // that reference behind.
        ScriptValue old = Ctx(ctx)->completion;
        Ctx(ctx)->completion = Script_Undefined();
        if (old.type == SCRIPT_OBJECT)
            Script_RefObject(engine, old.index, -1);
        for (int32_t i = 0; i < 2; i++) {
            bool object = std::find(c.object_args.begin(), c.object_args.end(), i) != c.object_args.end();
            ScriptValue v = Script_Int(i);
            if (object) {
                int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
                Script_SetClass(engine, obj, &fake);
                v = Script_ObjectValue(engine, obj);
            }
            Script_StackPush(stack, &v, 1);
        }
        int32_t count = Count();
        for (const Step &step : c.steps) {
            // A copy, since the fake operation empties the queue as it answers.
            Answers = step.answers;
            Calls.clear();
            ScriptString s = Script_ArgString(ctx, stack, step.argument);
            EXPECT_EQ(step.expect_ok, s != nullptr);
            if (s)
                EXPECT_EQ("77", Text(s));
            EXPECT_EQ(step.calls, Calls);
            const RecordedError *error = ErrorOf(Ctx(ctx)->completion);
            if (step.expect_error >= 0) {
                ASSERT_NE(nullptr, error);
                EXPECT_EQ(step.expect_error, error->code);
                EXPECT_EQ(SCRIPT_STATE_PENDING, Ctx(ctx)->error_state);
            } else {
                EXPECT_EQ(nullptr, error);
            }
            // The reader set the call up for the method: result slot N.
            if (!step.calls.empty())
                EXPECT_EQ(step.argument, stack->result_slot);
            stack->top = stack->base + count;  // the call's arguments popped again
            if (step.method_result_primitive) {
                Heap_Lock(stack->block);
                ((ScriptValue *)stack->block->block)[stack->base + step.argument] = Script_Int(77);
                Heap_Unlock(stack->block);
            }
        }
    }
}

TEST_F(ScriptContextTest, ThrowsRecordTheFirstExceptionOnly)
{
    Script_ThrowFormat(ctx, SCRIPT_REFERENCE_ERROR, "%F is not defined.", engine->atoms[SCRIPT_ATOM_CALLEE]);
    ScriptContext *context = Ctx(ctx);
    EXPECT_EQ(SCRIPT_STATE_PENDING, context->error_state);
    EXPECT_TRUE(context->flags & SCRIPT_CTX_EXCEPTION);
    const RecordedError *first = ErrorOf(context->completion);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(SCRIPT_REFERENCE_ERROR, first->code);
    EXPECT_EQ("callee is not defined.", first->message);
    // The object's index serves as its identity: if it is unchanged after later throws, the first
    // error was not replaced.
    int32_t first_obj = context->completion.index;
    Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    Script_ThrowBadAssignment(ctx);
    EXPECT_EQ(first_obj, context->completion.index);
    // The pending exception is caught by nobody: the script ends with it.
    EXPECT_EQ(1, Script_ResetAfterError(ctx));
    // The reset moves the exception from pending to caught but leaves the error object in the
    // completion, where the host can still read it.
    EXPECT_EQ(SCRIPT_STATE_CAUGHT, context->error_state);
    EXPECT_EQ(first_obj, context->completion.index);
    EXPECT_FALSE(context->flags & SCRIPT_CTX_EXCEPTION);
    // After a fatal state throws are ignored and the reset refuses.
    Script_SetOutOfMemory(ctx);
    Script_Throw(ctx, SCRIPT_RANGE_ERROR);
    EXPECT_EQ(first_obj, context->completion.index);
    EXPECT_EQ(0, Script_ResetAfterError(ctx));
}

TEST_F(ScriptContextTest, FixedThrows)
{
    struct Case {
        const char *name;
        void (*raise)(ScriptContextHandle ctx, int32_t obj);
        int32_t code;
        // The syntax case passes 9 as the length of "missing ) here", so the text is cut to
        // "missing )". The inappropriate-method text takes its first word from the class of the
        // object passed in.
        const char *message;
        int32_t line;
    } cases[] = {
        {"bad assignment", [](ScriptContextHandle c, int32_t) { Script_ThrowBadAssignment(c); },
         SCRIPT_SYNTAX_ERROR, "Assignment operator appears at an invalid position.", 0},
        {"syntax", [](ScriptContextHandle c, int32_t) { Script_ThrowSyntaxError(c, "missing ) here", 9, 12); },
         SCRIPT_SYNTAX_ERROR, "missing )", 12},
        {"inappropriate", [](ScriptContextHandle c, int32_t obj) { Script_ThrowInappropriate(c, obj); },
         SCRIPT_TYPE_ERROR, "Recording is used with an inappropriate method.", -1},
        {"plain", [](ScriptContextHandle c, int32_t) { Script_Throw(c, SCRIPT_URI_ERROR); },
         SCRIPT_URI_ERROR, "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptContext *context = Ctx(ctx);
        // Without this the second case would find an exception pending from the first, and its
        // throw would be ignored.
        context->error_state = 0;
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        Script_SetClass(engine, obj, &RecordingClass());
        c.raise(ctx, obj);
        const RecordedError *error = ErrorOf(context->completion);
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(c.code, error->code);
        EXPECT_EQ(c.message, error->message);
        EXPECT_EQ(c.line, error->line);
    }
}

TEST_F(ScriptContextTest, ThrowWithoutMemoryForTheErrorIsFatal)
{
    // Stands in for an error constructor that runs out of memory: 0 is the index that names no
    // object.
    engine->make_error = [](ScriptContextHandle, int32_t, const char *, int32_t, int32_t) { return 0; };
    Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, Ctx(ctx)->error_state);
    EXPECT_TRUE(Ctx(ctx)->flags & SCRIPT_CTX_FAULT);
}

TEST_F(ScriptContextTest, NewObjectWithoutMemorySetsTheFatalState)
{
    int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    EXPECT_NE(0, obj);
    EXPECT_EQ(SCRIPT_STATE_NORMAL, Ctx(ctx)->error_state);
    {
        HeapFiller filler;
        // Fill the slots of the object table's last page too.
        int32_t made = 0;
        // Slots left in a table page can be handed out without new heap memory, so a full heap
        // alone does not make allocation fail. The loop uses them up until the answer is 0.
        while (Script_AllocObject(engine, SCRIPT_GEN_YOUNG))
            made++;
        EXPECT_EQ(0, Script_NewObject(ctx, SCRIPT_GEN_YOUNG));
        EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, Ctx(ctx)->error_state);
        EXPECT_TRUE(Ctx(ctx)->flags & SCRIPT_CTX_FAULT);
        EXPECT_GT(engine->collections[0], 0);  // the one collection before giving up
    }
}

TEST_F(ScriptContextTest, FreeRealmWithAHolderWaitsForTheCollector)
{
    ScriptRealmHandle held = Script_NewRealm(engine, 0, SCRIPT_REALM_COMPAT);
    ScriptRealmHandle plain = Script_NewRealm(engine, 0, 0);
    int32_t holder = Script_NewRealmHolder(engine, held);
    ASSERT_NE(0, holder);
    // The fixture's own realm and the two made here.
    EXPECT_EQ(3, engine->realm_count);
    // The realm leaves the count at once, but its record stays listed while the holder object
    // lives. The engine is asked for a full collection, and the holder's host reference is dropped
    // so that the collector may take it.
    Script_FreeRealm(held);
    EXPECT_EQ(2, engine->realm_count);
    EXPECT_TRUE(engine->flags & SCRIPT_ENGINE_WANT_FULL);
    // Adding 0 just reads the count.
    EXPECT_EQ(0, Script_RefObject(engine, holder, 0));
    auto listed = [&](ScriptRealmHandle r) {
        for (ScriptRealmHandle h = engine->realms; h; h = ((ScriptRealm *)h->block)->next)
            if (h == r)
                return true;
        return false;
    };
    EXPECT_TRUE(listed(held));
    Script_FreeRealm(plain);
    EXPECT_EQ(1, engine->realm_count);
    EXPECT_FALSE(listed(plain));
    Script_DestroyObject(engine, holder);  // as the collector will, finding it unreachable
    EXPECT_FALSE(listed(held));
    // Destroying the holder unlinked the record but did not lower the count a second time.
    EXPECT_EQ(1, engine->realm_count);
}

TEST(ScriptFormatMessage, Cases)
{
    ASSERT_EQ(1, TestHost_Start());
    Atom name = Atom_Intern("foo", 3, 0);
    struct Case {
        const char *format;
        // One pointer-sized argument serves all directives: text for %s, an atom for %F, and for
        // %d the integer itself cast to a pointer.
        const void *argument;
        const char *expected;
    } cases[] = {
        {"%s is used with an inappropriate method.", "Date", "Date is used with an inappropriate method."},
        {"%F is not defined.", name, "foo is not defined."},
        {"count %d.", (const void *)(intptr_t)-42, "count -42."},
        {"100%% sure", nullptr, "100% sure"},
        {"a%xb", nullptr, "ab"},                  // other letters write nothing
        {"end %", nullptr, "end "},               // a '%' at the end ends it
        {"%s and %s", "one", "one and "},         // the next directive ends the text
        {"%d%%", (const void *)(intptr_t)7, "7"}, // so does %% after a substitution
        {"plain", nullptr, "plain"},
        {"", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // A null buffer measures: the answer is the full length without the terminator, hence need
        // + 1 below.
        int32_t need = Script_FormatMessage(nullptr, 0, c.format, c.argument);
        EXPECT_EQ((int32_t)std::strlen(c.expected), need);
        // Filled with 'x' so that a terminator left out would show in the string comparison.
        std::vector<char> buffer(need + 1, 'x');
        EXPECT_EQ(need, Script_FormatMessage(buffer.data(), need + 1, c.format, c.argument));
        EXPECT_STREQ(c.expected, buffer.data());
    }
    // Too small a buffer: stops before the piece that does not fit.
    char small[8];
    // With a real buffer the answer is what was written, not what would be needed. Size 0 leaves
    // no room even for the terminator; size 1 holds just that.
    EXPECT_EQ(0, Script_FormatMessage(small, 0, "abc", nullptr));
    EXPECT_EQ(0, Script_FormatMessage(small, 1, "abc", nullptr));
    EXPECT_STREQ("", small);
    // "say " takes 4 of the 8 bytes and the 14 characters of the argument do not fit in the rest,
    // so that piece is left out whole rather than cut.
    EXPECT_EQ(4, Script_FormatMessage(small, 8, "say %s", "something long"));
    EXPECT_STREQ("say ", small);
    Atom_AddRef(name, -1);
    EXPECT_TRUE(TestHost_Stop());
}

}  // namespace
