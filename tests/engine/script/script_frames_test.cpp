// Tests of call and block frames and the unwinder, over frame stacks
// built by hand.
#include <algorithm>
#include <vector>

#include "engine/script/script_code.h"
#include "engine/script/script_strings.h"
#include "script_support.h"

namespace {

// Drives the frame stack and the unwinder directly, with no compiled script behind them. A test
// pushes hand-made frames, sets the completion or jump fields in the context, calls Script_Unwind,
// then reads back which frame is current, where it will resume and what was released. The current
// frame sits in context->frame and frames.count counts only those saved beneath it, so one push
// over the base frame gives a count of 1. The context stays locked for the whole test, and all
// helpers share it, so the order of pushes and stack changes decides whose stack view a value
// lands in.
class ScriptFramesTest : public ScriptTest {
protected:
    ScriptContextHandle ctx = nullptr;
    ScriptContext *context = nullptr;
    void SetUp() override
    {
        ScriptTest::SetUp();
        ctx = NewRunningContext();
        // The lock taken here is held until TearDown. A test that needs the context unlocked must
        // pair its own Heap_Unlock with a Heap_Lock, or the unlock in TearDown no longer balances.
        context = (ScriptContext *)Heap_Lock(ctx);
    }
    void TearDown() override
    {
        Heap_Unlock(ctx);
        ScriptTest::TearDown();
    }
    // A frame of the kind over the current stack view.
    ScriptFrame Frame(int32_t kind)
    {
        ScriptFrame f = {};
        f.stack = context->frame.stack;
        // The new view starts empty, just above whatever the current frame has on the stack.
        // Values the caller needs beneath it must therefore be pushed before this helper runs.
        f.stack.base = f.stack.top;
        f.stack.result_slot = -1;
        f.stack.call_shape = SCRIPT_CALL_PLAIN;
        f.kind = kind;
        f.instruction = 1;
        // -1 in state[0] means no catch position. A try frame that sets only state[1] has a
        // finally block and nothing else, which several tests rely on.
        f.state[0] = -1;
        return f;
    }
    // A call frame with this and callee held by it (two fresh objects).
    ScriptFrame CallFrame(int32_t kind = SCRIPT_FRAME_CALL)
    {
        ScriptFrame f = Frame(kind);
        f.self = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        f.callee = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        f.instruction = -1;
        return f;
    }
    // A with or catch block whose link adds a fresh object.
    ScriptFrame LinkFrame(int32_t kind)
    {
        ScriptFrame f = Frame(kind);
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        // The link takes over the reference the allocation came with. That is why tests expect a
        // count of 0 for this object once the frame has been unwound.
        f.scope = Script_NewScopeLink(obj, nullptr);
        return f;
    }
    // A failed assertion here returns from Push alone, not from the test that called it, so later
    // failures in the same test may only be echoes of this one.
    void Push(const ScriptFrame &f) { ASSERT_EQ(1, Script_PushFrame(context, &f)); }
    // The caller's call setup: result slot 0, one argument.
    void CallSetup()
    {
        ScriptValue slot = Script_Undefined(), arg = Script_Int(5);
        Script_StackPush(&context->frame.stack, &slot, 1);
        Script_StackPush(&context->frame.stack, &arg, 1);
        // The slot counts from the stack view's base. Slot 0 is the undefined value just pushed
        // and the argument lies above it, so a finished call leaves one value, its result, at the
        // base.
        context->frame.stack.result_slot = 0;
        context->frame.stack.argument_count = 1;
        context->frame.stack.call_shape = SCRIPT_CALL_PLAIN;
    }
    int32_t Exception()
    {
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        context->completion = Script_ObjectValue(engine, obj);
        return obj;
    }
    bool Fatal() const
    {
        // Both signs are required: a fault in error_state and the flag on the context. A test
        // running several cases has to clear both, or one fatal case shows up in the next.
        return Script_IsFault(context->error_state) && (context->flags & SCRIPT_CTX_FAULT);
    }
    // Adding 0 leaves the count alone, so the returned value is simply the present count.
    int32_t Refs(int32_t obj) { return Script_RefObject(engine, obj, 0); }
};

// With both positions set, the throw must choose the catch at 40 over the finally at 60. The try
// frame stays current, since its finally block is still to come.
TEST_F(ScriptFramesTest, ThrowInsideTryWithCatchLandsInTheCatch)
{
    Push(CallFrame());
    ScriptFrame t = Frame(SCRIPT_FRAME_TRY);
    t.state[0] = 40;  // catch
    t.state[1] = 60;  // finally
    Push(t);
    int32_t e = Exception();
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_THROW);
    EXPECT_EQ(SCRIPT_STATE_CAUGHT, context->error_state);
    EXPECT_EQ(SCRIPT_FRAME_TRY, context->frame.kind);
    EXPECT_EQ(40, context->frame.instruction);
    EXPECT_EQ(e, context->completion.index);
}

TEST_F(ScriptFramesTest, ReturnThroughFinallyAndAThrowThatReplacesIt)
{
    // Both passes enter the finally block through a return of 11. The first lets the block end, so
    // the return carries on; the second throws from within it, so the 11 is lost.
    for (int replace = 0; replace < 2; replace++) {
        SCOPED_TRACE(replace ? "throw inside finally" : "return through finally");
        context->error_state = 0;
        Push(CallFrame());  // the caller: a call frame itself, so the result goes to its slot
        // This must follow the caller's push and precede the callee's. Earlier, the values would
        // land in the base frame's view; later, in the callee's own.
        CallSetup();
        Push(CallFrame());
        ScriptFrame t = Frame(SCRIPT_FRAME_TRY);
        t.state[1] = 60;
        Push(t);
        context->completion = Script_Int(11);
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
        ASSERT_EQ(SCRIPT_FRAME_FINALLY, context->frame.kind);
        EXPECT_EQ(60, context->frame.instruction);
        EXPECT_EQ(SCRIPT_STATE_NORMAL, context->error_state);
        if (!replace) {
            // Ending the block resumes the return it had put off: the callee's frame is left, the
            // saved 11 goes to slot 0 and only the caller remains above the base frame.
            Script_Unwind(ctx, context, SCRIPT_COMPLETE_END_FINALLY);
            // The call returned 11 into the caller's result slot.
            EXPECT_EQ(1, context->frames.count);
            EXPECT_EQ(SCRIPT_STATE_NORMAL, context->error_state);
            ScriptValueStack &s = context->frame.stack;
            EXPECT_EQ(s.base + 1, s.top);  // the argument popped
            EXPECT_EQ(11, Script_StackValue(&s, s.base).integer);
            Script_PopValues(&s, 1);
        } else {
            int32_t e = Exception();
            Script_Unwind(ctx, context, SCRIPT_COMPLETE_THROW);
            // Neither call frame has a handler and the finally block is already running, so the
            // exception leaves both calls and ends at the base frame, with the new object as
            // completion instead of 11.
            EXPECT_EQ(0, context->frames.count);
            EXPECT_EQ(SCRIPT_STATE_CAUGHT, context->error_state);
            EXPECT_EQ(e, context->completion.index);
        }
        // Script_UnwindAll takes the handle, so the fixture's lock is given up around the call and
        // taken again afterwards.
        Heap_Unlock(ctx);
        Script_UnwindAll(ctx);
        Heap_Lock(ctx);
        // The second pass never completes the caller's call, so values may remain in the base
        // frame's view. Clearing them keeps the passes independent.
        Script_PopValues(&context->frame.stack, context->frame.stack.top - context->frame.stack.base);
    }
}

// A finally block ends (completion 5) by resuming what it interrupted.
TEST_F(ScriptFramesTest, EndOfFinallyResumesTheSavedCompletion)
{
    struct Case {
        const char *name;
        int32_t saved_kind;      // what entered the finally block
        int32_t expect_instruction;  // in the frame that is current afterwards
        int32_t expect_frames;
    } cases[] = {
        {"normal end: the next instruction after the block", SCRIPT_COMPLETE_NORMAL, 61, 1},
        {"break through finally: the jump target", SCRIPT_COMPLETE_JUMP, 90, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context->error_state = 0;
        Push(CallFrame());
        ScriptFrame t = Frame(SCRIPT_FRAME_TRY);
        t.state[1] = 60;
        Push(t);
        if (c.saved_kind == SCRIPT_COMPLETE_JUMP) {
            context->jump_target = 90;
            // One block, the try, lies between the jump and its target. Because that block has a
            // finally part, the jump stops at 60 first and is saved in the frame.
            context->remaining_blocks = 1;
            Script_Unwind(ctx, context, SCRIPT_COMPLETE_JUMP);
            ASSERT_EQ(SCRIPT_FRAME_FINALLY, context->frame.kind);
            EXPECT_EQ(60, context->frame.instruction);
            // With the context's own fields wiped, the 90 expected below can only come from what
            // the finally frame saved on entry.
            context->jump_target = 0;  // the finally code may jump about itself
            context->remaining_blocks = 0;
        } else {
            // The try body ran to its end: the block becomes a finally block
            // with nothing pending, running from its position.
            context->frame.kind = SCRIPT_FRAME_FINALLY;
            // state[2] holds the kind of completion to resume. For a normal one the unwinder goes
            // on one past the block's position, so 60 becomes 61, and writes that into the call
            // frame, whose own instruction was -1.
            context->frame.state[2] = SCRIPT_COMPLETE_NORMAL;
            context->frame.pending_value = Script_Undefined();
            context->frame.instruction = 60;
        }
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_END_FINALLY);
        EXPECT_EQ(SCRIPT_STATE_NORMAL, context->error_state);
        EXPECT_EQ(c.expect_frames, context->frames.count);
        EXPECT_EQ(c.expect_instruction, context->frame.instruction);
        Heap_Unlock(ctx);
        Script_UnwindAll(ctx);
        Heap_Lock(ctx);
    }
}

TEST_F(ScriptFramesTest, BreakOutOfTwoWithBlocksPopsBothLinks)
{
    Push(CallFrame());
    ScriptFrame outer = LinkFrame(SCRIPT_FRAME_WITH), inner = LinkFrame(SCRIPT_FRAME_WITH);
    // The object numbers are read before the unwind, because the links that hold them are released
    // by it.
    int32_t outer_obj = ((ScriptScopeLink *)outer.scope->block)->object;
    int32_t inner_obj = ((ScriptScopeLink *)inner.scope->block)->object;
    Push(outer);
    Push(inner);
    context->jump_target = 77;
    // The count says how many blocks the jump leaves. With 2, both with frames go and the call
    // frame beneath takes 77 as its next instruction.
    context->remaining_blocks = 2;
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_JUMP);
    EXPECT_EQ(1, context->frames.count);
    EXPECT_EQ(SCRIPT_FRAME_CALL, context->frame.kind);
    EXPECT_EQ(77, context->frame.instruction);
    EXPECT_EQ(0, Refs(outer_obj));
    EXPECT_EQ(0, Refs(inner_obj));
}

TEST_F(ScriptFramesTest, ConstructorResults)
{
    struct Case {
        const char *name;
        bool returns_object;
    } cases[] = {{"returns 5: the new object", false}, {"returns an object: that object", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Push(CallFrame());
        CallSetup();
        ScriptFrame f = CallFrame(SCRIPT_FRAME_CONSTRUCT);
        Push(f);
        int32_t other = 0;
        if (c.returns_object) {
            other = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
            context->completion = Script_ObjectValue(engine, other);
        } else {
            context->completion = Script_Int(5);
        }
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
        ScriptValueStack &s = context->frame.stack;
        ScriptValue result = Script_StackValue(&s, s.base);
        ASSERT_EQ(SCRIPT_OBJECT, result.type);
        // f is the test's own copy, so f.self still names the new object after the frame itself is
        // gone. A primitive such as 5 is discarded in favour of that object, while a returned
        // object replaces it.
        EXPECT_EQ(c.returns_object ? other : f.self, result.index);
        Script_PopValues(&s, 1);
        Heap_Unlock(ctx);
        Script_UnwindAll(ctx);
        Heap_Lock(ctx);
    }
}

TEST_F(ScriptFramesTest, SavedFramesAreBoundedAt1024WithARangeError)
{
    for (int32_t i = 0; i < SCRIPT_MAX_SAVED_FRAMES; i++)
        Push(Frame(SCRIPT_FRAME_TRY));
    ASSERT_EQ(SCRIPT_MAX_SAVED_FRAMES, context->frames.count);
    ScriptFrame f = Frame(SCRIPT_FRAME_TRY);
    // The limit is tested against the count before the push, so a push at exactly 1,024 still goes
    // through and the most that can be saved is 1,025.
    EXPECT_EQ(1, Script_PushFrame(context, &f));  // with 1,024 saved: succeeds
    EXPECT_EQ(SCRIPT_MAX_SAVED_FRAMES + 1, context->frames.count);
    EXPECT_FALSE(Fatal());
    // With 1,025 saved: a RangeError the script can catch, nothing pushed.
    EXPECT_EQ(0, Script_PushFrame(context, &f));
    EXPECT_FALSE(Fatal());
    EXPECT_EQ(SCRIPT_STATE_PENDING, context->error_state);
    EXPECT_NE(0u, context->flags & SCRIPT_CTX_EXCEPTION);
    ASSERT_EQ(SCRIPT_OBJECT, context->completion.type);
    const auto found = RecordedErrors().find(context->completion.index);
    // This has to be an assertion that stops the test, since the next line reads through the
    // iterator.
    ASSERT_NE(RecordedErrors().end(), found);
    EXPECT_EQ(SCRIPT_RANGE_ERROR, found->second.code);
    EXPECT_EQ(SCRIPT_MAX_SAVED_FRAMES + 1, context->frames.count);
}

// The exit hook is a plain function with no data of its own, so the count is kept at namespace
// scope and each test using it must reset it first.
int ExitCalls;
void CountExit(ScriptContextHandle ctx, intptr_t *state)
{
    EXPECT_NE(nullptr, ctx);
    // The 123 was put in the call frame's state[0] by the test, which shows that the hook is
    // handed that frame's state.
    EXPECT_EQ(123, state[0]);
    ExitCalls++;
}

TEST_F(ScriptFramesTest, AbortRunsNoHandlerAndReleasesEverything)
{
    ExitCalls = 0;
    CallSetup();
    ScriptFrame call = CallFrame();
    call.exit = CountExit;
    call.state[0] = 123;
    Push(call);
    ScriptValue local = Script_Int(3);
    // Pushed while the call frame is current, so this value belongs to the call's view and the
    // unwinder has to drop it along with the frame.
    Script_StackPush(&context->frame.stack, &local, 1);
    ScriptFrame t = Frame(SCRIPT_FRAME_TRY);
    // The try and catch frames carry real handler positions, so an abort that stopped at any of
    // them would leave saved frames and fail the count of 0 below.
    t.state[0] = 40;
    t.state[1] = 60;
    Push(t);
    ScriptFrame c = LinkFrame(SCRIPT_FRAME_CATCH);
    c.state[1] = 80;
    int32_t catch_obj = ((ScriptScopeLink *)c.scope->block)->object;
    Push(c);
    ScriptFrame w = LinkFrame(SCRIPT_FRAME_WITH);
    Push(w);
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_ABORT);
    EXPECT_EQ(0, context->frames.count);
    EXPECT_EQ(SCRIPT_FRAME_BASE, context->frame.kind);
    EXPECT_EQ(SCRIPT_STATE_NORMAL, context->error_state);
    EXPECT_EQ(1, ExitCalls);
    EXPECT_EQ(0, Refs(call.self));
    EXPECT_EQ(0, Refs(call.callee));
    EXPECT_EQ(0, Refs(catch_obj));
    // These are the result slot and argument that CallSetup put in the base frame's view. An abort
    // delivers no result and leaves them there.
    Script_PopValues(&context->frame.stack, 2);
}

// Only the presence of this function in a class matters here: it is the sole difference between
// the two activation classes below, one recycled and the other dropped.
HeapHandle VariableTable(ScriptEngine *, int32_t) { return nullptr; }

// What releasing a call frame does with its variable object and a lent
// String wrapper.
TEST_F(ScriptFramesTest, ReleasingACallFrame)
{
    // Static storage keeps the class at a valid address beyond the test body, through TearDown,
    // while objects may still refer to it.
    static ScriptClass activation = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_ACTIVATION;
        c.variable_table = VariableTable;
        return c;
    }();
    static ScriptClass plain_activation = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_ACTIVATION;
        return c;
    }();
    static ScriptClass string_class = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_STRING;
        return c;
    }();
    struct Case {
        const char *name;
        const ScriptClass *cls;
        bool referenced;
        int32_t recycled_before;
        int32_t recycled_after;
        int32_t refs_after;
        bool code_flag;
    } cases[] = {
        {"activation held only by the frame: recycled", &activation, false, 0, 1, 1, false},
        {"the recycled list full: dropped", &activation, false, SCRIPT_RECYCLED_ACTIVATIONS,
         SCRIPT_RECYCLED_ACTIVATIONS, 0, false},
        {"referenced from another object: plain activations from now on", &activation, true, 0, 0, 0, true},
        {"activation without a table: dropped", &plain_activation, false, 0, 0, 0, false},
        {"a plain object: dropped", nullptr, false, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list is made to look full by its count alone. The entries are zeroed and stand for
        // no objects, so the count must return to 0 at the end of each case.
        context->recycled_count = c.recycled_before;
        for (int32_t i = 0; i < c.recycled_before; i++)
            context->recycled[i] = 0;
        ScriptFrame f = CallFrame();
        ListPool pool;
        ASSERT_EQ(1, ListPool_Init(&pool, sizeof(ListLinks), SCRIPT_WORD_SIZE));
        HeapHandle code = CodeBlock_New(&pool, nullptr, CODE_KIND_FUNCTION, 0);
        ASSERT_NE(nullptr, code);
        // The count is now 2, one for the test and one for the frame. The release must bring it to
        // 1, which also keeps the block readable for the checks below.
        CodeBlock_AddRef(code, 1);  // the frame's reference, dropped with the frame
        f.code = code;
        f.variables = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        Script_SetClass(engine, f.variables, c.cls);
        if (c.referenced)
            Script_NoteReference(engine, f.self, nullptr, f.variables);
        int32_t variables = f.variables;
        Script_ReleaseCallFrame(engine, context, &f);
        EXPECT_EQ(c.recycled_after, context->recycled_count);
        if (c.recycled_after > c.recycled_before)
            EXPECT_EQ(variables, context->recycled[c.recycled_before]);
        // A recycled activation keeps one reference, owned by the list, and the test gives it up
        // further down. A dropped one reaches 0.
        EXPECT_EQ(c.refs_after, Refs(variables));
        // The code block is marked only where another object still refers to the activation. In
        // the other cases the flag must stay clear.
        EXPECT_EQ(c.code_flag, (((CodeBlock *)code->block)->flags & CODE_ESCAPED) != 0);
        EXPECT_EQ(1, ((CodeBlock *)code->block)->refs);
        // The last reference goes before the pool's pages do, because the code block was allocated
        // from that pool.
        CodeBlock_AddRef(code, -1);
        HandleArray_FreeAll(&pool.pages);
        Heap_Free(pool.pages.table);
        if (c.recycled_after > c.recycled_before)
            Script_RefObject(engine, variables, -1);
        context->recycled_count = 0;
    }
    // A lent String wrapper still reusable goes back to the context's cache.
    ScriptFrame f = CallFrame();
    int32_t wrapper = Script_AllocObject(engine, SCRIPT_GEN_YOUNG | SCRIPT_GEN_TEMP_WRAPPER);
    // The object CallFrame made is let go before its number is overwritten, since nothing else
    // would release it.
    Script_RefObject(engine, f.self, -1);
    f.self = wrapper;
    f.flags |= SCRIPT_FRAME_LENT_WRAPPER;
    Script_SetClass(engine, wrapper, &string_class);
    ScriptString s = Script_NewString("abc", 3);
    ScriptValue v = Script_StringValue(s);
    Script_SetInternalValue(engine, wrapper, &v);
    ScriptObject *record = Script_LockObject(engine, wrapper);
    // The wrapper is marked as in use, as it would be during the call. Releasing the frame must
    // clear the mark, or the cached wrapper could not be lent again.
    record->flags |= SCRIPT_OBJ_WRAPPER_IN_USE;
    Script_UnlockObject(engine, wrapper);
    Script_ReleaseCallFrame(engine, context, &f);
    // This repeats the cache's own slot choice: the string's address without its low three bits,
    // cut down by the mask. Address 0x1238 gives 0x247, of which the mask keeps the low bits. A
    // change to the cache's hashing must be made here too.
    const ScriptWrapperCacheEntry &entry = context->wrappers[((uintptr_t)s >> 3) & (SCRIPT_WRAPPER_CACHE - 1)];
    EXPECT_EQ(s, entry.string);
    EXPECT_EQ(wrapper, entry.wrapper);
    record = Script_LockObject(engine, wrapper);
    EXPECT_FALSE(record->flags & SCRIPT_OBJ_WRAPPER_IN_USE);
    Script_UnlockObject(engine, wrapper);
    Script_ReleaseString(s, -1);
}

// Every pairing of frame kind and completion kind: which ones the
// unwinder refuses with the fatal state.
TEST_F(ScriptFramesTest, FatalPairings)
{
    const int32_t kinds[] = {SCRIPT_FRAME_WITH, SCRIPT_FRAME_TRY, SCRIPT_FRAME_CATCH, SCRIPT_FRAME_FINALLY,
                             SCRIPT_FRAME_CALL, SCRIPT_FRAME_CONSTRUCT, SCRIPT_FRAME_FOR_IN, SCRIPT_FRAME_BASE, 9};
    const int32_t completions[] = {0, 1, 2, 3, 4, 5, 8};
    // Accepted completions per frame kind (the rest are fatal).
    struct Row {
        int32_t kind;
        std::vector<int32_t> accepted;
    } rows[] = {
        {SCRIPT_FRAME_WITH, {1, 2, 3, 4, 8}},
        {SCRIPT_FRAME_TRY, {2, 3, 4, 8}},
        {SCRIPT_FRAME_CATCH, {2, 3, 4, 8}},
        {SCRIPT_FRAME_FINALLY, {2, 3, 4, 5, 8}},
        {SCRIPT_FRAME_CALL, {0, 3, 4, 8}},
        {SCRIPT_FRAME_CONSTRUCT, {0, 3, 4, 8}},
        {SCRIPT_FRAME_FOR_IN, {2, 3, 4, 8}},
        {SCRIPT_FRAME_BASE, {}},
        {9, {}},
    };
    (void)kinds;
    // Nine rows by seven completions make 63 cases. Each must be fatal exactly when its row does
    // not list the completion; 5, for instance, is accepted by a finally frame alone.
    for (const Row &row : rows)
        for (int32_t k : completions) {
            SCOPED_TRACE(testing::Message() << "frame " << row.kind << ", completion " << k);
            context->error_state = 0;
            context->flags = 0;
            context->remaining_blocks = 1;  // a jump reaches the frame
            context->jump_target = 5;
            Push(CallFrame());
            // Leaving a call or constructor frame releases its this and callee, so those kinds get
            // real objects while the others use the bare frame.
            ScriptFrame f = row.kind == SCRIPT_FRAME_CALL || row.kind == SCRIPT_FRAME_CONSTRUCT
                                ? CallFrame(row.kind)
                                : Frame(row.kind);
            f.state[1] = 60;
            if (row.kind == SCRIPT_FRAME_WITH)
                f = LinkFrame(row.kind);
            Push(f);
            if (k == SCRIPT_COMPLETE_RETURN || k == SCRIPT_COMPLETE_THROW)
                Exception();
            Script_Unwind(ctx, context, k);
            bool accepted = std::find(row.accepted.begin(), row.accepted.end(), k) != row.accepted.end();
            EXPECT_EQ(!accepted, Fatal());
            // A refused return or throw must also drop the object it carried, leaving the
            // completion undefined.
            if (Fatal() && (k == SCRIPT_COMPLETE_RETURN || k == SCRIPT_COMPLETE_THROW))
                EXPECT_EQ(SCRIPT_UNDEFINED, context->completion.type);
            // Clear the frames away for the next case.
            context->error_state = 0;
            context->flags = 0;
            Heap_Unlock(ctx);
            Script_UnwindAll(ctx);
            Heap_Lock(ctx);
            while (context->frames.count > 0) {  // frames the abort cannot leave
                // Relabelled as a try block, the frame can be taken off by Script_PopBlock
                // whatever kind it had. This serves rows such as BASE and 9, which accept no
                // completion at all, and repeats until only the base frame is left.
                context->frame.kind = SCRIPT_FRAME_TRY;
                int32_t n = context->frames.count;
                Script_PopBlock(context, &n);
            }
        }
}

}  // namespace
