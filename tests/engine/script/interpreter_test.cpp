// Tests of the run loop: opcodes through small hand-assembled code blocks,
// the step limit, slices on the tick-step clock, restartable conversions
// and calls, and pauses asked by natives and by host gets and puts.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/script_code.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_registry.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/memory_sweep.h"
#include "support/test_paths.h"
#include "tools/qvjs_run.h"

namespace {

// ---------------------------------------------------------------------------
// A tiny assembler: instructions whose jump operands are indexes already.

ScriptInstr Op(int32_t code, int32_t op1 = 0, intptr_t op2 = 0, int32_t op3 = 0)
{
    // The whole instruction is cleared before any field is set, so operands that a program does
    // not give, such as the atom or the number, read as zero and not as stack garbage.
    ScriptInstr in;
    std::memset(&in, 0, sizeof in);
    in.code = code;
    in.op1 = op1;
    in.op2 = op2;
    in.op3 = op3;
    return in;
}

// An integer constant travels in the first operand, while a double, a string or an atom has a
// field of its own that the helpers below fill in after Op.
ScriptInstr Int(int32_t n) { return Op(SC_INT, n); }

ScriptInstr Dbl(double x)
{
    ScriptInstr in = Op(SC_DOUBLE);
    in.number = x;
    return in;
}

ScriptInstr Str(const char *text)
{
    ScriptInstr in = Op(SC_STRING);
    // The length comes from strlen, so a text with an embedded zero byte would be cut there. Each
    // call makes a new string, which is why the programs below are functions and not ready-made
    // vectors.
    in.string = Script_NewString(text, (int32_t)std::strlen(text));
    return in;
}

// An instruction with an atom operand (SC_ID, SC_LEFTID, SC_DOTID, SC_CATCH).
ScriptInstr Named(int32_t code, const char *name, int32_t op1 = 0)
{
    // The third operand is -1 here, not Op's default of 0; the atom is filled in afterwards.
    ScriptInstr in = Op(code, op1, 0, -1);
    in.atom = Atom_Intern(name, (int32_t)std::strlen(name), 0);
    return in;
}

// Tells an operator that its left operand is a reference, as left by SC_LEFTID or SC_PROPREF, and
// not a plain value. The same opcode without it works on the value: SC_ASSIGN then fails, as
// BadAssignment shows, and SC_DELETE just answers true.
constexpr int32_t REF = CODE_OP_REFERENCE;

// Global property values read back after a run.
struct Expect {
    const char *name;
    std::string text;  // Script_ValueText of the value
};

// Fixture for running hand-assembled code. Assemble turns an instruction list into a code block,
// Start puts a frame for it on a new context, RunToEnd drives Script_Run slice by slice, and
// Result joins the three and gives the outcome as text. Global and SetGlobal reach the global
// object through contexts of their own, so a test can look at a variable while its run is paused.
class ScriptInterpreterTest : public ScriptTest {
protected:
    // Id of the realm's global object, 0 until MakeGlobal has run. Start uses it as the variables,
    // the this value and the scope of the code it runs.
    int32_t global = 0;
    // One reference for each assembled block, held for the length of the test and dropped in
    // TearDown.
    std::vector<HeapHandle> blocks;

    void SetUp() override
    {
        // The base set-up has to come first, since MakeGlobal works on the engine and realm that
        // it inherits.
        ScriptTest::SetUp();
        MakeGlobal();
    }
    void MakeGlobal()
    {
        // ASSERT macros return from the function they stand in and need it to return void, so this
        // method reports failure through gtest and not through an answer.
        ASSERT_NE(0, Script_NewRealmHolder(engine, realm));
        global = Script_AllocObject(engine, SCRIPT_GEN_OLD);
        ASSERT_NE(0, global);
        Script_SetClass(engine, global, &ScriptObjectClass);
        ((ScriptRealm *)realm->block)->global = global;
    }
    void TearDown() override
    {
        // Contexts go first because their frames hold references to code blocks and to the global
        // object. Taking the list's head until none is left also clears contexts that a test made
        // and did not free itself.
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
        // Drops the reference that Assemble stored; a block whose frames are gone by now has no
        // other reference from this fixture.
        for (HeapHandle b : blocks)
            CodeBlock_AddRef(b, -1);
        blocks.clear();
        // Objects are destroyed with their classes' clean-up (code blocks,
        // variable tables), as the engine's teardown does.
        while (int32_t last = ListPool_Last(&engine->objects))
            Script_DestroyObject(engine, last);
        // The clock goes back to standing still, so a test that set a tick step does not pass it
        // on to the next one.
        TestHost_SetTickStep(0);
        ScriptTest::TearDown();
    }

    // Copies the instructions into a new block, marks it finished and flattens it. The block
    // belongs to the fixture, so callers must not release it. Checks are EXPECT and not ASSERT
    // because the method returns a value.
    HeapHandle Assemble(const std::vector<ScriptInstr> &code, uint32_t flags = CODE_COMPLETION_VALUE)
    {
        HeapHandle block = CodeBlock_New(nullptr, nullptr, CODE_KIND_SCRIPT, flags);
        EXPECT_NE(nullptr, block);
        for (const ScriptInstr &in : code) {
            // The lock is taken anew for each push and the block's address read under it, because
            // an unlocked block may move when something is allocated; a pointer kept from an
            // earlier round could be stale.
            Heap_Lock(block);
            EXPECT_GE(CodeBlock_Push(&((CodeBlock *)block->block)->instructions, &in), 0);
            Heap_Unlock(block);
        }
        Heap_Lock(block);
        ((CodeBlock *)block->block)->flags |= CODE_FINISHED;
        Heap_Unlock(block);
        CodeBlock_Flatten(block);
        // The list takes over the reference that CodeBlock_New gave. Start adds a second one for
        // the frame, so the block outlives a run that ends early.
        blocks.push_back(block);
        return block;
    }

    // A context running the code as top-level script code over the global object.
    ScriptContextHandle Start(HeapHandle code)
    {
        // This context has a stack but no frame; Script_Run on it would answer finished at once,
        // as NothingToRunAnswersFinished checks.
        ScriptContextHandle ctx = NewRunningContext();
        ScriptContext *c = Ctx(ctx);
        ScriptFrame frame;
        // Fields not set below stay zero. That matters for the instruction index, which makes the
        // run begin at instruction 0, and for the native pointer, which marks the frame as one
        // that runs code.
        std::memset(&frame, 0, sizeof frame);
        frame.stack = c->frame.stack;
        // The frame shares the context's stack but starts at its current top, so its own values
        // lie above whatever is there already.
        frame.stack.base = frame.stack.top;
        frame.stack.argument_count = 0;
        frame.stack.result_slot = -1;
        frame.stack.call_shape = SCRIPT_CALL_PLAIN;
        // With the global object as variables, this and single scope link, an assignment to an
        // undeclared name creates a global property, which Global can read back after the run.
        frame.variables = global;
        frame.self = global;
        frame.scope = Script_NewScopeLink(global, nullptr);
        frame.callee_holder = ((ScriptRealm *)realm->block)->holder;
        frame.code = code;
        CodeBlock_AddRef(code, 1);  // the frame's reference
        frame.kind = SCRIPT_FRAME_CALL;
        frame.pending_value = Script_Undefined();
        frame.exit = nullptr;
        Script_RefObject(engine, global, 2);  // this and variables, dropped by the frame's end
        EXPECT_EQ(1, Script_PushFrame(c, &frame));
        return ctx;
    }

    // Calls Script_Run until it answers something other than SCRIPT_RUN_SLICE_OVER, be it
    // finished, stopped or fatal. There is no upper bound, so use it for code that ends by itself
    // or under a time limit.
    int32_t RunToEnd(ScriptContextHandle ctx, int32_t budget = 100000, int32_t *slices = nullptr)
    {
        int32_t answer;
        int32_t n = 0;
        while ((answer = Script_Run(ctx, budget)) == SCRIPT_RUN_SLICE_OVER)
            n++;
        // The loop counted the slices that ran out, and the last one is added here: four calls, of
        // which three answer slice over, give 3 + 1 = 4.
        if (slices)
            *slices = n + 1;
        return answer;
    }

    std::string Text(const ScriptValue &v)
    {
        // Objects get a fixed word and never reach the number and string conversion below.
        if (v.type == SCRIPT_OBJECT)
            return "object";
        char buffer[SCRIPT_NUMBER_TEXT_MAX + 64];
        // The first call has no buffer and just measures. A text that would not fit gives "<long>"
        // before anything is written, so the second call stays inside the buffer.
        int32_t length = Script_ValueText(nullptr, &v);
        if (length > (int32_t)sizeof buffer)
            return "<long>";
        length = Script_ValueText(buffer, &v);
        // The string is built from the length, so the text need not end in a zero byte.
        return std::string(buffer, (size_t)length);
    }

    std::string Global(const char *name)
    {
        // A context of its own leaves the error state, completion and stack of a paused run
        // untouched, so this may be called between two slices.
        ScriptContextHandle ctx = Script_NewContext(realm);
        ScriptValue v;
        Script_GetPropertyByName(ctx, global, name, (int32_t)std::strlen(name), &v);
        // The text has to be made before the value is released, since the release may free the
        // string it is read from.
        std::string text = Text(v);
        Script_ReleaseValue(&v);
        Script_FreeContext(ctx);
        return text;
    }

    void SetGlobal(const char *name, const ScriptValue &v)
    {
        ScriptContextHandle ctx = Script_NewContext(realm);
        // The property takes a reference of its own; a caller that made the value for this purpose
        // still has to drop the one it holds, as ProgramsGiveTheirResults does for o.
        Script_PutPropertyByName(ctx, global, name, (int32_t)std::strlen(name), &v, 0);
        Script_FreeContext(ctx);
    }

    // Runs code to its end and answers the completion value's text, or the
    // uncaught error's message as "!Code: message".
    std::string Result(const std::vector<ScriptInstr> &code)
    {
        // The block stays with the fixture, while the context is freed below, once the completion
        // value has been turned into text.
        ScriptContextHandle ctx = Start(Assemble(code));
        int32_t answer = RunToEnd(ctx);
        ScriptContext *c = Ctx(ctx);
        std::string text;
        if (answer == SCRIPT_RUN_FATAL)
            text = "!fatal";
        else if (c->error_state == SCRIPT_STATE_CAUGHT) {
            // An error object made by the engine has a record and gives its code and message, as
            // in "!3: y is not defined."; another thrown value has none, so throwing the string
            // boom gives "!thrown boom".
            const RecordedError *e = ErrorOf(c->completion);
            text = e ? "!" + std::to_string(e->code) + ": " + e->message : "!thrown " + Text(c->completion);
        } else
            text = Text(c->completion);
        Script_FreeContext(ctx);
        return text;
    }
};

// ---------------------------------------------------------------------------
// Opcodes, one table.

struct ProgramCase {
    // Shown in the failure message through SCOPED_TRACE, so it should tell one row from the next.
    const char *what;
    // A function and not a finished vector: the strings and atoms in a program are made when its
    // row runs, not while static data is being set up.
    std::vector<ScriptInstr> (*code)();
    // Compared with the answer of Result, so it is a value's text, or starts with "!" for an
    // error, a thrown value or a fatal end.
    const char *result;
};

// Programs are in postfix order: operands are pushed from left to right, the operator replaces
// them by its result, and the value left at SC_END is the completion value.
std::vector<ScriptInstr> AddInts() { return {Int(2), Int(3), Op(SC_ADD), Op(SC_END)}; }
std::vector<ScriptInstr> ConcatMixed() { return {Str("a"), Int(1), Op(SC_ADD), Op(SC_END)}; }
std::vector<ScriptInstr> SubDouble() { return {Dbl(2.5), Int(1), Op(SC_SUB), Op(SC_END)}; }
// The remainder of -4 divided by 2 is zero, and its text must be "0" without a minus sign.
std::vector<ScriptInstr> Modulo() { return {Int(-4), Int(2), Op(SC_MOD), Op(SC_END)}; }
std::vector<ScriptInstr> Compare() { return {Int(1), Int(2), Op(SC_LESS), Op(SC_END)}; }
// Together with LooseEq this separates the two comparisons on the same operands: 1 !== "1" is true
// because the types differ, and 1 == "1" is true because the string is converted to a number.
std::vector<ScriptInstr> StrictNe() { return {Int(1), Str("1"), Op(SC_STRICT_NE), Op(SC_END)}; }
std::vector<ScriptInstr> LooseEq() { return {Int(1), Str("1"), Op(SC_EQ), Op(SC_END)}; }
std::vector<ScriptInstr> Negate() { return {Int(5), Op(SC_NEG), Op(SC_END)}; }
std::vector<ScriptInstr> BitNot() { return {Int(5), Op(SC_BITNOT), Op(SC_END)}; }
std::vector<ScriptInstr> Not() { return {Int(0), Op(SC_NOT), Op(SC_END)}; }
std::vector<ScriptInstr> Void() { return {Int(0), Op(SC_VOID), Op(SC_END)}; }
std::vector<ScriptInstr> Comma() { return {Int(1), Int(2), Op(SC_COMMA), Op(SC_END)}; }
// The shift works on the unsigned reading of the bits: -8 is 4294967288, and half of that is
// 2147483644. A signed shift would give -4.
std::vector<ScriptInstr> Shifts() { return {Int(-8), Int(1), Op(SC_USHR), Op(SC_END)}; }
// x = 7; x
std::vector<ScriptInstr> AssignRead()
{
    // Jump operands are indexes into this list. The jump at index 3 goes to the instruction right
    // after it, 4: it closes the statement, and the programs below end their statements in the
    // same way.
    return {Named(SC_LEFTID, "x"), Int(7), Op(SC_ASSIGN, REF), Op(SC_JMP, 4), Named(SC_ID, "x"), Op(SC_END)};
}
// x = 5; x += 2; x *= 3
std::vector<ScriptInstr> Compound()
{
    // The values of x are 5, then 5 + 2 = 7, then 7 * 3 = 21. The last assignment is not followed
    // by a read, so the 21 is the value the assignment itself leaves.
    return {Named(SC_LEFTID, "x"), Int(5), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "x"), Int(2), Op(SC_ADD_ASSIGN, REF), Op(SC_JMP, 8),
            Named(SC_LEFTID, "x"), Int(3), Op(SC_MUL_ASSIGN, REF), Op(SC_END)};
}
// x = "4"; x++ (old value as a number), then x
std::vector<ScriptInstr> PostIncrement()
{
    // The result is the value of the postfix expression, the old 4, and not the 5 that has been
    // stored; compare PreDecrement, which gives the new value.
    return {Named(SC_LEFTID, "x"), Str("4"), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "x"), Op(SC_POSTINC, REF), Op(SC_END)};
}
std::vector<ScriptInstr> PreDecrement()
{
    // x goes from 4 to 3 and the prefix form leaves the new value, so 3 is expected.
    return {Named(SC_LEFTID, "x"), Int(4), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "x"), Op(SC_PREDEC, REF), Op(SC_END)};
}
// typeof y with y undeclared
std::vector<ScriptInstr> TypeofUndeclared() { return {Named(SC_LEFTID, "y"), Op(SC_TYPEOF, REF), Op(SC_END)}; }
// Here typeof takes a value from the stack. With a reference, as in TypeofUndeclared, it can meet
// a name that does not exist and answer "undefined", where a plain read of the name fails as in
// Undeclared.
std::vector<ScriptInstr> TypeofValue() { return {Str("s"), Op(SC_TYPEOF), Op(SC_END)}; }
std::vector<ScriptInstr> Undeclared() { return {Named(SC_ID, "y"), Op(SC_END)}; }
// x.y with x undefined
std::vector<ScriptInstr> ReadOfUndefined()
{
    // SC_ID pushes the value of x, SC_DOTID only the name y, and SC_DOT does the read. The failure
    // therefore comes from converting the base value, with another message than the store in
    // StoreOnValue gives.
    return {Named(SC_LEFTID, "x"), Op(SC_UNDEFINED_VALUE), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_ID, "x"), Named(SC_DOTID, "y"), Op(SC_DOT), Op(SC_END)};
}
// x.y = 1 with x undefined, then with x null
std::vector<ScriptInstr> StoreOnValue(int32_t constant)
{
    // SC_PROPREF joins base and name into a reference that SC_ASSIGN then stores through. The
    // message names the base by its typeof word, so null gives "object has no properties." and
    // undefined gives "undefined has no properties."
    return {Named(SC_LEFTID, "x"), Op(constant), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_ID, "x"), Named(SC_DOTID, "y"), Op(SC_PROPREF), Int(1), Op(SC_ASSIGN, REF), Op(SC_END)};
}
std::vector<ScriptInstr> StoreOnUndefined() { return StoreOnValue(SC_UNDEFINED_VALUE); }
std::vector<ScriptInstr> StoreOnNull() { return StoreOnValue(SC_NULL_VALUE); }
// 1 = 2
std::vector<ScriptInstr> BadAssignment() { return {Int(1), Int(2), Op(SC_ASSIGN), Op(SC_END)}; }
// a && b, a || b, a ? b : c
std::vector<ScriptInstr> AndShortCut() { return {Int(0), Op(SC_AND, 3), Int(9), Op(SC_END)}; }
// Both forms jump to index 3, the end. AndShortCut keeps the false 0 as its result and skips the
// 9; here 1 is true, so it is dropped and the 9 becomes the result.
std::vector<ScriptInstr> AndThrough() { return {Int(1), Op(SC_AND, 3), Int(9), Op(SC_END)}; }
// The mirror of SC_AND: 4 is true, so it is kept and the 9 is skipped.
std::vector<ScriptInstr> OrShortCut() { return {Int(4), Op(SC_OR, 3), Int(9), Op(SC_END)}; }
std::vector<ScriptInstr> Ternary()
{
    // The 0 sends SC_QUESTION to index 4, which pushes 2. On the true path SC_COLON at index 3
    // would jump over that to 5, so just one of the two values is left.
    return {Int(0), Op(SC_QUESTION, 4), Int(1), Op(SC_COLON, 5), Int(2), Op(SC_END)};
}
// switch (2) { case 1: r = "one"; case 2: r = "two" } r
std::vector<ScriptInstr> Switch()
{
    // The switch value 2 stays on the stack while the cases are tried: 1 does not match, 2 does
    // and jumps to index 10. The jump at 5 is the way out when no case matches, and the one at 9
    // leads from the first body into the second, which is the fall-through.
    return {Int(2), Int(1), Op(SC_CASE, 6), Int(2), Op(SC_CASE, 10), Op(SC_JMP, 14),
            Named(SC_LEFTID, "r"), Str("one"), Op(SC_ASSIGN, REF), Op(SC_JMP, 10),
            Named(SC_LEFTID, "r"), Str("two"), Op(SC_ASSIGN, REF), Op(SC_JMP, 14),
            Named(SC_ID, "r"), Op(SC_END)};
}
// o = {}; o.a = 1; "a" in o
std::vector<ScriptInstr> InOperator()
{
    // o is not created by this program: the test has put a new empty object into the global o
    // beforehand, and the first statement just assigns it to itself.
    return {Named(SC_LEFTID, "o"), Named(SC_ID, "o"), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_ID, "o"), Named(SC_DOTID, "a"), Op(SC_PROPREF), Int(1), Op(SC_ASSIGN, REF), Op(SC_JMP, 10),
            Str("a"), Named(SC_ID, "o"), Op(SC_IN), Op(SC_END)};
}
std::vector<ScriptInstr> InNonObject() { return {Str("a"), Int(1), Op(SC_IN), Op(SC_END)}; }
// o is a plain object without a call operation, so the right operand is refused although it is an
// object.
std::vector<ScriptInstr> InstanceofNonFunction() { return {Int(1), Named(SC_ID, "o"), Op(SC_INSTANCEOF), Op(SC_END)}; }
// delete o.a then "a" in o
std::vector<ScriptInstr> Delete()
{
    // The delete at index 9 needs the reference that SC_PROPREF makes; given a value it would
    // remove nothing. The test with "in" afterwards gives false because the property is really
    // gone, not merely undefined.
    return {Named(SC_ID, "o"), Named(SC_DOTID, "a"), Op(SC_PROPREF), Int(1), Op(SC_ASSIGN, REF), Op(SC_JMP, 6),
            Named(SC_ID, "o"), Named(SC_DOTID, "a"), Op(SC_PROPREF), Op(SC_DELETE, REF), Op(SC_JMP, 11),
            Str("a"), Named(SC_ID, "o"), Op(SC_IN), Op(SC_END)};
}
// There is no reference here, so nothing can be removed and the answer is simply true.
std::vector<ScriptInstr> DeleteValue() { return {Int(3), Op(SC_DELETE), Op(SC_END)}; }
// o["k" + 1] = 5; o.k1
std::vector<ScriptInstr> ComputedMember()
{
    // The property name is computed on the stack, "k" + 1 giving "k1", before SC_PROPREF takes it.
    // The second statement reads the same property through a string constant.
    return {Named(SC_ID, "o"), Str("k"), Int(1), Op(SC_ADD), Op(SC_PROPREF), Int(5), Op(SC_ASSIGN, REF),
            Op(SC_JMP, 8), Named(SC_ID, "o"), Str("k1"), Op(SC_DOT), Op(SC_END)};
}
// throw 5 caught: try { throw 5 } catch (e) { r = e } r
std::vector<ScriptInstr> TryCatch()
{
    // SC_TRY holds the index of the catch part, 3, and that of the finally part, 8. The throw at 2
    // unwinds to 3, where SC_CATCH binds the value to e; SC_POPFINALLY at 8 ends the block on the
    // normal path too, so it must be there even without a finally body.
    return {Op(SC_TRY, 3, 8), Int(5), Op(SC_THROW), Named(SC_CATCH, "e"),
            Named(SC_LEFTID, "r"), Named(SC_ID, "e"), Op(SC_ASSIGN, REF), Op(SC_JMP, 8),
            Op(SC_POPFINALLY), Named(SC_ID, "r"), Op(SC_END)};
}
// try { r = 1 } finally { r = r + 10 } r
std::vector<ScriptInstr> TryFinally()
{
    // A catch index of -1 means that there is no catch part. The body sets r to 1 and leaves for
    // index 5, the finally part adds 10, and 11 is read after the block has been closed.
    return {Op(SC_TRY, -1, 5), Named(SC_LEFTID, "r"), Int(1), Op(SC_ASSIGN, REF), Op(SC_JMP, 5),
            Op(SC_FINALLY), Named(SC_LEFTID, "r"), Named(SC_ID, "r"), Int(10), Op(SC_ADD),
            Op(SC_ASSIGN, REF), Op(SC_JMP, 12), Op(SC_POPFINALLY), Named(SC_ID, "r"), Op(SC_END)};
}
// n = 0; while (true) { try { break } finally { n = 7 } } n
std::vector<ScriptInstr> BreakThroughFinally()
{
    // The second operand of the jump at index 5 is the number of blocks it leaves, here 1. Its
    // target, 12, has to wait until the finally part at 6 has run; SC_POPFINALLY then carries the
    // jump on, so the jump at 11 back to the loop's start is not taken.
    return {Named(SC_LEFTID, "n"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Op(SC_TRY, -1, 6), Op(SC_JMP, 12, 1), Op(SC_FINALLY), Named(SC_LEFTID, "n"), Int(7),
            Op(SC_ASSIGN, REF), Op(SC_POPFINALLY), Op(SC_JMP, 4), Named(SC_ID, "n"), Op(SC_END)};
}
// with (o) { a } where o.a = 3
std::vector<ScriptInstr> With()
{
    // There is no global a, so reading it at index 9 works only through the scope that SC_WITH
    // adds. r is not a property of o and therefore goes to the global object, where it is read
    // after SC_POPWITH.
    return {Named(SC_ID, "o"), Named(SC_DOTID, "a"), Op(SC_PROPREF), Int(3), Op(SC_ASSIGN, REF), Op(SC_JMP, 6),
            Named(SC_ID, "o"), Op(SC_WITH), Named(SC_LEFTID, "r"), Named(SC_ID, "a"), Op(SC_ASSIGN, REF),
            Op(SC_POPWITH), Named(SC_ID, "r"), Op(SC_END)};
}
// with (undefined) {}
std::vector<ScriptInstr> WithUndefined() { return {Op(SC_UNDEFINED_VALUE), Op(SC_WITH), Op(SC_POPWITH), Op(SC_END)}; }
// n = 0; for (k in null) n++; n
std::vector<ScriptInstr> ForInNull()
{
    // Unlike with, a for-in over null is no error: there are no names, so SC_GETPROP at index 7
    // jumps straight to its end index 11 and n stays 0.
    return {Named(SC_LEFTID, "n"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "k"), Op(SC_NULL_VALUE), Op(SC_FORIN), Op(SC_GETPROP, 11, 1),
            Named(SC_LEFTID, "n"), Op(SC_POSTINC, REF), Op(SC_JMP, 7), Named(SC_ID, "n"), Op(SC_END)};
}
// o.a = 1; o.b = 2; s = ""; for (k in o) s += k; s
std::vector<ScriptInstr> ForInNames()
{
    // SC_GETPROP at index 19 gives the next name to k or, when none is left, jumps to 24. The jump
    // at 23 returns to 19 and not to 18, or the listing would start over. The expected "ab" also
    // fixes the order of the names as that of their creation.
    return {Named(SC_ID, "o"), Named(SC_DOTID, "a"), Op(SC_PROPREF), Int(1), Op(SC_ASSIGN, REF), Op(SC_JMP, 6),
            Named(SC_ID, "o"), Named(SC_DOTID, "b"), Op(SC_PROPREF), Int(2), Op(SC_ASSIGN, REF), Op(SC_JMP, 12),
            Named(SC_LEFTID, "s"), Str(""), Op(SC_ASSIGN, REF), Op(SC_JMP, 16),
            Named(SC_LEFTID, "k"), Named(SC_ID, "o"), Op(SC_FORIN), Op(SC_GETPROP, 24, 1),
            Named(SC_LEFTID, "s"), Named(SC_ID, "k"), Op(SC_ADD_ASSIGN, REF), Op(SC_JMP, 19),
            Named(SC_ID, "s"), Op(SC_END)};
}
std::vector<ScriptInstr> CallNonFunction()
{
    // The first operand of SC_CALL is the argument count, and the third says that the callee is a
    // reference. With a reference the message can name the member, "m is not a function."; with a
    // plain value, as in CallValue, it has only the type, "number is not a function."
    return {Named(SC_ID, "o"), Named(SC_DOTID, "m"), Op(SC_PROPREF), Op(SC_CALL, 0, 0, 1), Op(SC_END)};
}
// Calling a name that does not exist is a reference error, code 3, and not the type error, code 5,
// that a missing member gives.
std::vector<ScriptInstr> CallUndeclared() { return {Named(SC_LEFTID, "f"), Op(SC_CALL, 0, 0, 1), Op(SC_END)}; }
std::vector<ScriptInstr> CallValue() { return {Int(3), Op(SC_CALL, 0, 0, 0), Op(SC_END)}; }
std::vector<ScriptInstr> NewValue() { return {Str("s"), Op(SC_NEW, 0, 0, 0), Op(SC_END)}; }
std::vector<ScriptInstr> NewUndeclaredMember()
{
    return {Named(SC_ID, "o"), Named(SC_DOTID, "m"), Op(SC_PROPREF), Op(SC_NEW, 0, 0, 1), Op(SC_END)};
}
// this is the global object that Start put into the frame, so typeof answers "object".
std::vector<ScriptInstr> This() { return {Op(SC_THIS), Op(SC_TYPEOF), Op(SC_END)}; }
std::vector<ScriptInstr> ThrowUncaught() { return {Str("boom"), Op(SC_THROW), Op(SC_END)}; }
// A plain assignment would create y, but a compound one has to read the old value first and fails
// there. IncrementUndeclared checks the same for ++.
std::vector<ScriptInstr> CompoundUndeclared() { return {Named(SC_LEFTID, "y"), Int(1), Op(SC_ADD_ASSIGN, REF), Op(SC_END)}; }
std::vector<ScriptInstr> IncrementUndeclared() { return {Named(SC_LEFTID, "y"), Op(SC_PREINC, REF), Op(SC_END)}; }
// Operand pairs run as one step: x = 2; then x < 3 tested, x - y, o === 1.
std::vector<ScriptInstr> PairTested(int32_t x)
{
    // The flags let the run loop take the name, the constant, the comparison and the jump
    // together. With x = 2 the test holds and "lt" at index 8 is the result; with x = 5 SC_JF goes
    // to index 10 and gives "ge". Each branch has its own SC_END.
    return {Named(SC_LEFTID, "x"), Int(x), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_ID, "x", CODE_OP_FIRST), Int(3), Op(SC_LESS, CODE_OP_TESTED), Op(SC_JF, 10),
            Str("lt"), Op(SC_END), Str("ge"), Op(SC_END)};
}
std::vector<ScriptInstr> PairTestedTrue() { return PairTested(2); }
std::vector<ScriptInstr> PairTestedFalse() { return PairTested(5); }
std::vector<ScriptInstr> PairOfNames()
{
    // Both operands are names here, the second one flagged as well, so 9 - 9 = 0 needs both to be
    // looked up.
    return {Named(SC_LEFTID, "x"), Int(9), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_ID, "x", CODE_OP_FIRST), Named(SC_ID, "x", CODE_OP_SECOND), Op(SC_SUB), Op(SC_END)};
}
std::vector<ScriptInstr> PairWithObject()
{
    // An object as the first operand of a pair: strict comparison with 1 is false and must not try
    // to convert the object.
    return {Named(SC_ID, "o", CODE_OP_FIRST), Int(1), Op(SC_STRICT_EQ), Op(SC_END)};
}
std::vector<ScriptInstr> PairWithUndeclared()
{
    // x has to exist already, or the error would name x and not "nothing". It is left over from
    // earlier rows of kPrograms, the last being PairOfNames.
    return {Named(SC_ID, "x", CODE_OP_FIRST), Named(SC_ID, "nothing", CODE_OP_SECOND), Op(SC_SUB), Op(SC_END)};
}

// SC_KW_IF is not an operation the run loop carries out. Such code ends the run fatally, so no
// catch part of a script could take it as an exception.
std::vector<ScriptInstr> UnknownOpcode() { return {Op(SC_KW_IF), Op(SC_END)}; }
// One value is fewer than SC_DEFINE takes; the run must end fatally instead of reading below the
// frame's own values.
std::vector<ScriptInstr> DefineShort() { return {Int(1), Op(SC_DEFINE), Op(SC_END)}; }

// The rows share one global object, so the order counts. Names such as x and r keep their values
// from row to row, and y, f and nothing must not be assigned by any row, because other rows expect
// them to be undeclared.
const ProgramCase kPrograms[] = {
    {"add", AddInts, "5"},
    {"concatenation", ConcatMixed, "a1"},
    {"subtract double", SubDouble, "1.5"},
    {"modulo keeps +0", Modulo, "0"},
    {"less", Compare, "true"},
    {"strict not equal", StrictNe, "true"},
    {"loose equal", LooseEq, "true"},
    {"negate", Negate, "-5"},
    {"bit not", BitNot, "-6"},
    {"not", Not, "true"},
    {"void", Void, "undefined"},
    {"comma", Comma, "2"},
    {"unsigned shift", Shifts, "2147483644"},
    {"assign and read", AssignRead, "7"},
    {"compound", Compound, "21"},
    {"postfix increment of a string", PostIncrement, "4"},
    {"prefix decrement", PreDecrement, "3"},
    {"typeof undeclared", TypeofUndeclared, "undefined"},
    {"typeof value", TypeofValue, "string"},
    {"undeclared read", Undeclared, "!3: y is not defined."},
    {"read of undefined", ReadOfUndefined, "!5: undefined cannot be converted to an object."},
    {"store on undefined", StoreOnUndefined, "!5: undefined has no properties."},
    {"store on null", StoreOnNull, "!5: object has no properties."},
    {"bad assignment", BadAssignment, "!4: Assignment operator appears at an invalid position."},
    {"and short cut", AndShortCut, "0"},
    {"and through", AndThrough, "9"},
    {"or short cut", OrShortCut, "4"},
    {"ternary", Ternary, "2"},
    {"switch falls through", Switch, "two"},
    {"in", InOperator, "true"},
    {"in non-object", InNonObject, "!5: Right operand of the 'in' operator is not an object."},
    {"instanceof non-function", InstanceofNonFunction,
     "!5: Right operand of the 'instanceof' operator is not a function."},
    {"delete", Delete, "false"},
    {"delete value", DeleteValue, "true"},
    {"computed member", ComputedMember, "5"},
    {"try catch", TryCatch, "5"},
    {"try finally", TryFinally, "11"},
    {"break through finally", BreakThroughFinally, "7"},
    {"with", With, "3"},
    {"with undefined", WithUndefined, "!5: undefined cannot be converted to an object."},
    {"for-in over null", ForInNull, "0"},
    {"for-in names", ForInNames, "ab"},
    {"call of a non-function member", CallNonFunction, "!5: m is not a function."},
    {"call of an undeclared name", CallUndeclared, "!3: f is not defined."},
    {"call of a number", CallValue, "!5: number is not a function."},
    {"new of a string", NewValue, "!5: string is not a constructor."},
    {"new of a missing member", NewUndeclaredMember, "!5: m is not a constructor."},
    {"this", This, "object"},
    {"uncaught throw", ThrowUncaught, "!thrown boom"},
    {"compound on undeclared", CompoundUndeclared, "!3: y is not defined."},
    {"increment of undeclared", IncrementUndeclared, "!3: y is not defined."},
    {"pair tested true", PairTestedTrue, "lt"},
    {"pair tested false", PairTestedFalse, "ge"},
    {"pair of names", PairOfNames, "0"},
    {"pair with an object", PairWithObject, "false"},
    {"pair with an undeclared name", PairWithUndeclared, "!3: nothing is not defined."},
    {"unknown opcode", UnknownOpcode, "!fatal"},
    {"define on a short stack", DefineShort, "!fatal"},
};

// Each row gets a new object in the global o, so properties stored by one program, such as o.a,
// are gone for the next, while the other globals live on for the whole table.
TEST_F(ScriptInterpreterTest, ProgramsGiveTheirResults)
{
    for (const ProgramCase &p : kPrograms) {
        SCOPED_TRACE(p.what);
        // The context made inside this call is not kept in a variable; the loop at the end of each
        // round frees it by way of the engine's list.
        int32_t o = Script_NewObjectFrom(Script_NewContext(realm), ((ScriptRealm *)realm->block)->holder,
                                         SCRIPT_GEN_YOUNG);
        ASSERT_NE(0, o);
        SetGlobal("o", Script_ObjectValue(engine, o));
        // Drops the maker's reference, so from here on the global property alone keeps the object
        // alive.
        Script_RefObject(engine, o, -1);
        EXPECT_EQ(p.result, Result(p.code()));
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
    }
}


// ---------------------------------------------------------------------------
// The run's time limit and slices

// i = 0; while (i < limit) i++; i
std::vector<ScriptInstr> CountingLoop(int32_t limit)
{
    // A turn is the seven instructions from index 4 to 10, and SC_JF leaves for 11 once i has
    // reached the limit, so the completion value equals the limit. The flags mark an increment
    // whose result nobody reads.
    return {Named(SC_LEFTID, "i"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_ID, "i"), Int(limit), Op(SC_LESS), Op(SC_JF, 11),
            Named(SC_LEFTID, "i", CODE_OP_IN_PLACE), Op(SC_POSTINC, REF | CODE_OP_UNUSED), Op(SC_JMP, 4),
            Named(SC_ID, "i"), Op(SC_END)};
}

// n = 0; while (true) n++
std::vector<ScriptInstr> EndlessLoop()
{
    // The turn is the three instructions from 4 to 6. Control cannot fall off the end, so there is
    // no SC_END, and n tells afterwards how many turns were made.
    return {Named(SC_LEFTID, "n"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "n", CODE_OP_IN_PLACE), Op(SC_POSTINC, REF | CODE_OP_UNUSED), Op(SC_JMP, 4)};
}

// Only time ends a run: with the clock standing still, loops of any length
// finish, however many slices they are run in.
TEST_F(ScriptInterpreterTest, LoopsFinishWhateverTheirLength)
{
    TestHost_SetTickStep(0);   // the clock stands still
    const int32_t lengths[] = {999999, 1500000, 3000000};
    // At seven instructions a turn the longest loop runs about 21 million instructions; with the
    // clock standing still none of them uses up budget or time limit.
    for (int32_t n : lengths) {
        SCOPED_TRACE(n);
        ScriptContextHandle ctx = Start(Assemble(CountingLoop(n)));
        EXPECT_EQ(SCRIPT_RUN_FINISHED, RunToEnd(ctx));
        EXPECT_EQ(SCRIPT_STATE_NORMAL, Ctx(ctx)->error_state);
        EXPECT_EQ(std::to_string(n), Text(Ctx(ctx)->completion));
        Script_FreeContext(ctx);
    }
}

// An endless loop ends fatally once the run's slices have taken the
// engine's time limit, in one slice or in many; the clock moves 1 ms at
// each reading (one reading every SCRIPT_CLOCK_STRIDE instructions).
TEST_F(ScriptInterpreterTest, EndlessLoopEndsFatallyOnceItsTimeIsSpent)
{
    constexpr int32_t LIMIT_MS = 3000;
    // A slice reads the clock once more at its start and at its end.
    struct Case {
        // Slice length in milliseconds of the test clock, not a number of instructions.
        int32_t budget;
        // The two extra readings let a slice of budget b count for up to b + 2 ms. For a budget of
        // 100 that gives 3000 / 102 = 29 to 3000 / 100 + 1 = 31 slices, and for 7 it gives 333 to
        // 429. A budget above the limit must end within its first slice.
        int32_t min_slices;
        int32_t max_slices;
    } cases[] = {{100000, 1, 1}, {100, LIMIT_MS / 102, LIMIT_MS / 100 + 1}, {7, LIMIT_MS / 9, LIMIT_MS / 7 + 1}};
    engine->run_time_limit_ms = LIMIT_MS;
    TestHost_SetTickStep(1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.budget);
        ScriptContextHandle ctx = Start(Assemble(EndlessLoop()));
        int32_t slices = 0;
        EXPECT_EQ(SCRIPT_RUN_FATAL, RunToEnd(ctx, k.budget, &slices));
        // The fatal answer alone would not tell the reason, so the error state, the fault status
        // and the fault flag are checked too.
        EXPECT_EQ(SCRIPT_STATE_TIME_LIMIT, Ctx(ctx)->error_state);
        EXPECT_EQ(ST_SCRIPT_TOO_LONG, Script_FaultStatus(ctx));
        EXPECT_NE(0u, Ctx(ctx)->flags & SCRIPT_CTX_FAULT);
        EXPECT_GE(slices, k.min_slices);
        EXPECT_LE(slices, k.max_slices);
        // A turn is three instructions: about a fifth of the stride's
        // turns for every reading of the limit's, not one for every four.
        EXPECT_GT(std::stol(Global("n")), LIMIT_MS * (SCRIPT_CLOCK_STRIDE / 8));
        Script_FreeContext(ctx);
    }
}

// Time between slices (the page's own work, a dialog the user answers)
// is not the script's: slices far apart in time keep the run going, and
// a finished run leaves nothing counted for the next one.
TEST_F(ScriptInterpreterTest, OnlyTheSlicesOwnTimeCounts)
{
    constexpr int32_t LIMIT_MS = 1000, BUDGET = 10;
    engine->run_time_limit_ms = LIMIT_MS;
    TestHost_SetTickStep(1);
    ScriptContextHandle ctx = Start(Assemble(EndlessLoop()));
    // 1000 / 10 / 2 = 50 slices of about 10 ms use roughly half the limit, so none of them may end
    // the run yet.
    for (int32_t i = 0; i < LIMIT_MS / BUDGET / 2; i++) {
        ASSERT_EQ(SCRIPT_RUN_SLICE_OVER, Script_Run(ctx, BUDGET)) << "slice " << i;
        // A minute passes between slices, 50 minutes in all. If that were counted, the very next
        // slice would end fatally.
        TestHost_AdvanceMs(60000);
    }
    // The run goes on from what it had used and still meets the limit, so the time of earlier
    // slices was added up and not forgotten.
    EXPECT_EQ(SCRIPT_RUN_FATAL, RunToEnd(ctx, BUDGET));
    EXPECT_EQ(SCRIPT_STATE_TIME_LIMIT, Ctx(ctx)->error_state);
    Script_FreeContext(ctx);

    // Each run takes most of the limit; together they take far more.
    for (int32_t run = 0; run < 3; run++) {
        ScriptContextHandle again = Start(Assemble(CountingLoop(LIMIT_MS / 8)));
        EXPECT_EQ(SCRIPT_RUN_FINISHED, RunToEnd(again, BUDGET)) << "run " << run;
        // A finished run has to clear its counted time; a value left here would shorten the next
        // run on the same context.
        EXPECT_EQ(0, Ctx(again)->run_ms);
        Script_FreeContext(again);
    }
}

// Without a limit (0) an endless loop runs on, slice after slice.
TEST_F(ScriptInterpreterTest, NoLimitLetsARunGoOn)
{
    engine->run_time_limit_ms = 0;
    TestHost_SetTickStep(1);
    ScriptContextHandle ctx = Start(Assemble(EndlessLoop()));
    // 200 slices of 1000 ms make some 200 seconds on the test clock. The loop is bounded by its
    // count because the script itself would not end.
    for (int32_t i = 0; i < 200; i++)
        ASSERT_EQ(SCRIPT_RUN_SLICE_OVER, Script_Run(ctx, 1000)) << "slice " << i;
    // The run is abandoned in the middle here; freeing the context takes its frame along.
    Script_FreeContext(ctx);
}

// while (true) { try { continue } finally {} }: every turn leaves the try
// block through its finally part on the way back.
std::vector<ScriptInstr> EndlessContinueThroughFinally()
{
    // The jump at index 1 leaves one block with target 0, so the finally part at 2 runs first and
    // SC_POPFINALLY at 3 resumes the jump. The way back to the start thus comes from
    // SC_POPFINALLY, and the jump at 4 is not reached; time has to be counted on this path as
    // well.
    return {Op(SC_TRY, -1, 2), Op(SC_JMP, 0, 1), Op(SC_FINALLY), Op(SC_POPFINALLY), Op(SC_JMP, 0), Op(SC_END)};
}

TEST_F(ScriptInterpreterTest, LoopWhoseTurnsLeaveABlockStillMeetsTheTimeLimit)
{
    engine->run_time_limit_ms = 3000;
    TestHost_SetTickStep(1);
    ScriptContextHandle ctx = Start(Assemble(EndlessContinueThroughFinally()));
    // Bounded, so that a loop that never ends fails instead of hanging.
    constexpr int32_t MAX_SLICES = 100000;
    // Starts as slice over so that the loop is entered; if the bound is used up the value is still
    // this one, and the check for a fatal end fails.
    int32_t answer = SCRIPT_RUN_SLICE_OVER;
    for (int32_t i = 0; i < MAX_SLICES && answer == SCRIPT_RUN_SLICE_OVER; i++)
        answer = Script_Run(ctx, 1000);
    EXPECT_EQ(SCRIPT_RUN_FATAL, answer);
    EXPECT_EQ(SCRIPT_STATE_TIME_LIMIT, Ctx(ctx)->error_state);
    Script_FreeContext(ctx);
}

// s = 0; for (i = 0; i < 3000; i++) s += i * i; s
std::vector<ScriptInstr> SumOfSquares()
{
    // A turn is the 13 instructions from index 8 to 20, so 3000 turns make 39,000. The sum goes
    // past the range of a 32-bit integer on the way, so it has to continue as a double.
    return {Named(SC_LEFTID, "s"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "i"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 8),
            Named(SC_ID, "i"), Int(3000), Op(SC_LESS), Op(SC_JF, 22),
            Named(SC_LEFTID, "s"), Named(SC_ID, "i"), Named(SC_ID, "i"), Op(SC_MUL), Op(SC_ADD_ASSIGN, REF),
            Op(SC_JMP, 18),
            Named(SC_LEFTID, "i"), Op(SC_POSTINC, REF), Op(SC_JMP, 8), Op(SC_JMP, 8),
            Named(SC_ID, "s"), Op(SC_END)};
}

TEST_F(ScriptInterpreterTest, LongLoopAnswersSliceAfterSliceAndEndsAsOneUnboundedSlice)
{
    ScriptContextHandle whole = Start(Assemble(SumOfSquares()));
    // The budget is far larger than the loop needs, which gives the result of an unbroken run to
    // compare with.
    EXPECT_EQ(SCRIPT_RUN_FINISHED, Script_Run(whole, 1000000));
    std::string expected = Text(Ctx(whole)->completion);
    // The sum of the squares from 0 to 2999 is 2999 * 3000 * 5999 / 6 = 8995500500. Checking it
    // here keeps the two runs from merely agreeing on a wrong value.
    EXPECT_EQ("8995500500", expected);
    Script_FreeContext(whole);

    TestHost_SetTickStep(1);
    ScriptContextHandle ctx = Start(Assemble(SumOfSquares()));
    int32_t slices = 0;
    int32_t answer;
    // Counts just the slices that ran out; RunToEnd would add the finishing one.
    while ((answer = Script_Run(ctx, 20)) == SCRIPT_RUN_SLICE_OVER)
        slices++;
    EXPECT_EQ(SCRIPT_RUN_FINISHED, answer);
    // About 39,000 instructions, at most 20 readings of the stride's a slice.
    EXPECT_GT(slices, 39000 / (20 * SCRIPT_CLOCK_STRIDE) - 1);
    EXPECT_EQ(expected, Text(Ctx(ctx)->completion));
    Script_FreeContext(ctx);
}

// AddInts has four instructions. With the clock moving at each reading, a zero budget is spent
// after each one and four calls are needed; with the clock standing still it is never spent and
// one call does it all.
TEST_F(ScriptInterpreterTest, BudgetZeroRunsOneInstructionPerCallOnceTheClockMoves)
{
    struct Case {
        uint32_t tick_step;
        int32_t calls;
    } cases[] = {{1, 4}, {0, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.tick_step);
        TestHost_SetTickStep(k.tick_step);
        ScriptContextHandle ctx = Start(Assemble(AddInts()));
        int32_t calls = 0;
        EXPECT_EQ(SCRIPT_RUN_FINISHED, RunToEnd(ctx, 0, &calls));
        EXPECT_EQ(k.calls, calls);
        EXPECT_EQ("5", Text(Ctx(ctx)->completion));
        Script_FreeContext(ctx);
    }
}

TEST_F(ScriptInterpreterTest, NothingToRunAnswersFinished)
{
    ScriptContextHandle ctx = NewRunningContext();
    EXPECT_EQ(SCRIPT_RUN_FINISHED, Script_Run(ctx, 10));
    // The first call had a stack without a frame; now the stack is gone as well, and the answer
    // must be the same.
    Script_FreeStack(ctx);
    EXPECT_EQ(SCRIPT_RUN_FINISHED, Script_Run(ctx, 10));
    Script_FreeContext(ctx);
}

// The flags are set before the first instruction. When both are set the pause decides the answer,
// yet both are cleared, so the following call is not stopped by a leftover flag.
TEST_F(ScriptInterpreterTest, PauseAndStopFlagsEndTheRunAndAreCleared)
{
    struct Case {
        uint32_t flag;
        int32_t answer;
    } cases[] = {{SCRIPT_CTX_PAUSE, SCRIPT_RUN_SLICE_OVER},
                 {SCRIPT_CTX_STOP, SCRIPT_RUN_STOPPED},
                 {SCRIPT_CTX_PAUSE | SCRIPT_CTX_STOP, SCRIPT_RUN_SLICE_OVER}};
    for (const Case &k : cases) {
        ScriptContextHandle ctx = Start(Assemble(AddInts()));
        Ctx(ctx)->flags |= k.flag;
        EXPECT_EQ(k.answer, Script_Run(ctx, 1000));
        EXPECT_EQ(0u, Ctx(ctx)->flags & (SCRIPT_CTX_PAUSE | SCRIPT_CTX_STOP));
        // Neither ending loses anything: even after SCRIPT_RUN_STOPPED the same context can be run
        // on to its proper result.
        EXPECT_EQ(SCRIPT_RUN_FINISHED, Script_Run(ctx, 1000));
        EXPECT_EQ("5", Text(Ctx(ctx)->completion));
        Script_FreeContext(ctx);
    }
}

// ---------------------------------------------------------------------------
// Natives, conversions and host operations that ask for a pause

// What the fake natives and host class saw.
struct Log {
    // Entries into the fake natives and the host get and put, including those that end in a pause.
    int calls = 0;
    // Work that got past the pause, plus the conversions started by ConvertByCall. It shows that a
    // repeated step does its work once, where calls shows that it was entered twice.
    int effects = 0;
    // What an entry was given, in order. PausingPut also uses the length of this list to pick the
    // call on which it pauses.
    std::vector<std::string> seen;
};
// Global because the natives and class operations are plain functions without access to the
// fixture; ScriptPauseTest clears it before each test.
Log g_log;
// The function that FakeInvoke puts into the frames it pushes, so a test must set it before its
// script makes a call.
ScriptNative g_native = nullptr;

// Like the fixture's Text, but usable from the plain functions below. Objects and texts too long
// for the buffer both give "object".
std::string ValueText(const ScriptValue &v)
{
    char buffer[SCRIPT_NUMBER_TEXT_MAX + 64];
    int32_t length = Script_ValueText(nullptr, &v);
    if (v.type == SCRIPT_OBJECT || length > (int32_t)sizeof buffer)
        return "object";
    return std::string(buffer, (size_t)Script_ValueText(buffer, &v));
}

// The call and construct operation of the fake function class: pushes a
// native frame for g_native with copies of the arguments.
void FakeInvoke(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    // The context stays locked for as long as c is used, because pushing values and frames may
    // allocate and an unlocked block could move meanwhile.
    ScriptContext *c = (ScriptContext *)Heap_Lock(ctx);
    ScriptFrame f;
    std::memset(&f, 0, sizeof f);
    f.stack = *stack;
    // The new frame starts empty at the caller's top. The arguments are copied above it, so the
    // caller's own values stay as they are.
    f.stack.base = f.stack.top = stack->top;
    f.stack.argument_count = 0;
    f.stack.result_slot = -1;
    f.stack.call_shape = SCRIPT_CALL_PLAIN;
    f.stack.conversion = 0;
    int32_t n = stack->argument_count;
    for (int32_t i = 0; i < n; i++) {
        // The arguments are the topmost n slots, so argument i is at top - n + i; with a single
        // argument that is top - 1. The caller's top does not change during the loop, since the
        // pushes go to the frame's own stack record.
        ScriptValue v = Script_StackValue(stack, stack->top - n + i);
        Script_PushValue(ctx, &f.stack, &v);
    }
    f.self = self;
    f.callee = callee;
    f.native = g_native;
    f.instruction = -1;
    // The kind is not decided here: whoever starts the call sets next_frame_kind first, as
    // ConvertByCall does.
    f.kind = c->next_frame_kind;
    f.exit = nullptr;
    // The frame needs references of its own on callee and self, in the same way as Start takes
    // them for the global object.
    Script_RefObject(c->engine, callee, 1);
    Script_RefObject(c->engine, self, 1);
    Script_PushFrame(c, &f);
    Heap_Unlock(ctx);
}

// Pauses on its first call; answers 42 on the second.
void PausingNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    g_log.calls++;
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    g_log.seen.push_back(ValueText(arg));
    if (g_log.calls == 1) {
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
        // Returns without setting a result. The run loop sees the flag, ends the slice and calls
        // the native again in the next one, so whatever happens before this point happens twice.
        return;
    }
    g_log.effects++;
    ScriptValue v = Script_Int(42);
    Script_SetResult(ctx, &v);
}

// A valueOf stand-in: answers 40.
void FortyNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    g_log.calls++;
    ScriptValue v = Script_Int(40);
    Script_SetResult(ctx, &v);
}

const char *HostName(ScriptEngine *, int32_t) { return "Host"; }

int32_t g_method = 0;  // the function object a conversion calls

// Conversion of the fake host objects: phase 0 starts a call of g_method.
int ConvertByCall(ScriptContextHandle ctx, int32_t obj, int32_t, int32_t phase)
{
    // Just the first phase is handled. The answer for a later one leaves the conversion to the run
    // loop's own rules.
    if (phase != 0)
        return SCRIPT_NOT_HELD;
    g_log.effects++;
    ScriptContext *c = (ScriptContext *)ctx->block;
    // Has to be set before FakeInvoke, which copies it into the frame.
    c->next_frame_kind = SCRIPT_FRAME_CALL;
    FakeInvoke(ctx, obj, g_method, &c->frame.stack);
    // Tells the run loop that a frame was pushed and no value is there yet. The instruction that
    // asked for the conversion runs again once the call has answered.
    return SCRIPT_CALL_STARTED;
}

// Host get and put that ask for a pause on their first call.
int PausingGet(ScriptContextHandle ctx, int32_t, Atom atom, ScriptValue *out)
{
    g_log.calls++;
    g_log.seen.push_back(std::string("get ") + Atom_Text(atom));
    *out = Script_Int(g_log.calls == 1 ? 0 : 99);
    // The paused call still answers 1 and a value of 0. That value must be thrown away: the test
    // expects the 99 of the second call in x.
    if (g_log.calls == 1)
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
    return 1;
}

int PausingPut(ScriptContextHandle ctx, int32_t, Atom atom, const ScriptValue *value, uint32_t)
{
    g_log.calls++;
    g_log.seen.push_back(std::string("put ") + Atom_Text(atom) + " " + ValueText(*value));
    // The third entry is the first put, after the two gets of h.p in HostReadsAndWrites. A change
    // in the order of that program's host operations has to be matched here.
    if (g_log.seen.size() == 3) {
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
        return 1;
    }
    g_log.effects++;
    return 1;
}

const ScriptClass &FakeFunctionClass()
{
    static ScriptClass cls = [] {
        // Starting from a copy of the plain object class keeps its other operations, so just the
        // ones replaced below behave differently.
        ScriptClass c = ScriptObjectClass;
        c.id = SCRIPT_CLASS_FIRST_HOST;
        c.name = HostName;
        c.call = FakeInvoke;
        c.construct = FakeInvoke;
        return c;
    }();
    return cls;
}

const ScriptClass &HostClass()
{
    static ScriptClass cls = [] {
        ScriptClass c = ScriptObjectClass;
        // Must differ from the id of the fake function class, which takes the first host number.
        c.id = SCRIPT_CLASS_FIRST_HOST + 1;
        c.name = HostName;
        c.get = PausingGet;
        c.put = PausingPut;
        c.default_value = ConvertByCall;
        return c;
    }();
    return cls;
}

// Adds the fake classes and the log to the interpreter fixture. A test sets g_native, and g_method
// if it needs a conversion, makes its globals with MakeGlobal, and then compares g_log with the
// number of slices the run took.
class ScriptPauseTest : public ScriptInterpreterTest {
protected:
    void SetUp() override
    {
        ScriptInterpreterTest::SetUp();
        // The log outlives a test, and several fakes decide whether to pause by its counts, so a
        // leftover entry would change their behaviour.
        g_log = Log();
    }
    // Makes an object of the given class and stores it under the name. In this class it hides the
    // fixture's MakeGlobal without arguments, which the inherited SetUp still calls.
    int32_t MakeGlobal(const char *name, const ScriptClass &cls)
    {
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_OLD);
        Script_SetClass(engine, obj, &cls);
        SetGlobal(name, Script_ObjectValue(engine, obj));
        return obj;
    }
};

// n = 0; n++; r = f(7); r
std::vector<ScriptInstr> CallAfterSideEffect()
{
    // The increment of n stands before the call so that a restart can be noticed: if more than the
    // call instruction at index 10 were repeated, n would end as 2.
    return {Named(SC_LEFTID, "n"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "n"), Op(SC_POSTINC, REF), Op(SC_JMP, 7),
            Named(SC_LEFTID, "r"), Named(SC_ID, "f"), Int(7), Op(SC_CALL, 1), Op(SC_ASSIGN, REF), Op(SC_JMP, 13),
            Named(SC_ID, "r"), Op(SC_END)};
}

TEST_F(ScriptPauseTest, NativeThatPausesIsCalledAgainWithTheSameArguments)
{
    g_native = PausingNative;
    MakeGlobal("f", FakeFunctionClass());
    ScriptContextHandle ctx = Start(Assemble(CallAfterSideEffect()));
    // The first slice ends at the native's pause although its budget is far from used up, and the
    // flag must be cleared, or the second slice would end at once.
    EXPECT_EQ(SCRIPT_RUN_SLICE_OVER, Script_Run(ctx, 100000));
    EXPECT_EQ(1, g_log.calls);
    EXPECT_EQ(0u, Ctx(ctx)->flags & SCRIPT_CTX_PAUSE);
    EXPECT_EQ(SCRIPT_RUN_FINISHED, Script_Run(ctx, 100000));
    EXPECT_EQ(2, g_log.calls);
    EXPECT_EQ(1, g_log.effects);
    // Both calls saw 7, so the argument was still on the stack, unchanged, when the call was
    // repeated.
    EXPECT_EQ((std::vector<std::string>{"7", "7"}), g_log.seen);
    EXPECT_EQ("42", Text(Ctx(ctx)->completion));
    EXPECT_EQ("1", Global("n"));
    Script_FreeContext(ctx);
}

// n = 0; n++; x = h.p; n++; h.q = 5; k = "p"; y = h[k]; n
std::vector<ScriptInstr> HostReadsAndWrites()
{
    // The pauses come at the read at index 10 and at the store at 20. The last statement reads p
    // through a string on the stack, not through SC_DOTID, and must reach the same host get.
    return {Named(SC_LEFTID, "n"), Int(0), Op(SC_ASSIGN, REF), Op(SC_JMP, 4),
            Named(SC_LEFTID, "n"), Op(SC_POSTINC, REF), Op(SC_JMP, 7),
            Named(SC_LEFTID, "x"), Named(SC_ID, "h"), Named(SC_DOTID, "p"), Op(SC_DOT), Op(SC_ASSIGN, REF),
            Op(SC_JMP, 13),
            Named(SC_LEFTID, "n"), Op(SC_POSTINC, REF), Op(SC_JMP, 16),
            Named(SC_ID, "h"), Named(SC_DOTID, "q"), Op(SC_PROPREF), Int(5), Op(SC_ASSIGN, REF), Op(SC_JMP, 22),
            Named(SC_LEFTID, "y"), Named(SC_ID, "h"), Str("p"), Op(SC_DOT), Op(SC_ASSIGN, REF), Op(SC_JMP, 28),
            Named(SC_ID, "n"), Op(SC_END)};
}

TEST_F(ScriptPauseTest, HostGetAndPutThatPauseRunAgainWithTheSameOperands)
{
    MakeGlobal("h", HostClass());
    ScriptContextHandle ctx = Start(Assemble(HostReadsAndWrites()));
    EXPECT_EQ(SCRIPT_RUN_SLICE_OVER, Script_Run(ctx, 100000));
    // The first pause comes after one increment. The second comes after x has received its value
    // and n has been raised again, so nothing ahead of the paused instruction was repeated.
    EXPECT_EQ("1", Global("n"));
    EXPECT_EQ(SCRIPT_RUN_SLICE_OVER, Script_Run(ctx, 100000));
    EXPECT_EQ("2", Global("n"));
    EXPECT_EQ("99", Global("x"));
    EXPECT_EQ(SCRIPT_RUN_FINISHED, Script_Run(ctx, 100000));
    // The first get and the first put each appear twice with equal operands. The last get appears
    // once, since PausingGet pauses on its first call alone.
    EXPECT_EQ((std::vector<std::string>{"get p", "get p", "put q 5", "put q 5", "get p"}), g_log.seen);
    EXPECT_EQ(1, g_log.effects);
    EXPECT_EQ("2", Text(Ctx(ctx)->completion));
    EXPECT_EQ("99", Global("y"));
    Script_FreeContext(ctx);
}

// h + 2, the host object converted through a call
std::vector<ScriptInstr> AddConverted() { return {Named(SC_ID, "h"), Int(2), Op(SC_ADD), Op(SC_END)}; }

TEST_F(ScriptPauseTest, ConversionThroughACallRunsTheAddTwice)
{
    // Without a moving clock a zero budget would not end a slice after one instruction.
    TestHost_SetTickStep(1);
    g_native = FortyNative;
    // ConvertByCall calls the function through g_method; the global name m just makes it part of
    // the realm.
    g_method = MakeGlobal("m", FakeFunctionClass());
    int32_t h = Script_AllocObject(engine, SCRIPT_GEN_OLD);
    Script_SetClass(engine, h, &HostClass());
    SetGlobal("h", Script_ObjectValue(engine, h));
    ScriptContextHandle ctx = Start(Assemble(AddConverted()));
    // With a zero budget each call runs one instruction (or one native step).
    std::vector<int32_t> starts;
    int32_t answer;
    do {
        // Fetched again on each pass, before the run, because the current frame changes when the
        // native frame is pushed and when it ends.
        ScriptFrame &frame = Ctx(ctx)->frame;
        starts.push_back(frame.native ? -1 : frame.instruction);
        answer = Script_Run(ctx, 0);
    } while (answer == SCRIPT_RUN_SLICE_OVER);
    EXPECT_EQ(SCRIPT_RUN_FINISHED, answer);
    // Instructions 0 and 1 push h and 2. The add at 2 starts the conversion, -1 is the native
    // answering 40, and the add runs again as 40 + 2 before the end at 3. The conversion itself is
    // started once, which the effects count confirms.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, -1, 2, 3}), starts);
    EXPECT_EQ(1, g_log.effects);
    EXPECT_EQ(1, g_log.calls);
    EXPECT_EQ("42", Text(Ctx(ctx)->completion));
    Script_FreeContext(ctx);
}


// ---------------------------------------------------------------------------
// Compiled programs that print their results

const char *const kErrorNames[SCRIPT_ERROR_CODES] = {"Error", "EvalError", "RangeError", "ReferenceError",
                                                     "SyntaxError", "TypeError", "URIError"};

// Error objects as plain objects with "name" and "message".
int32_t NamedErrorMaker(ScriptContextHandle ctx, int32_t code, const char *message, int32_t length, int32_t line)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    int32_t holder = ((ScriptRealm *)c->realm->block)->holder;
    int32_t obj = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_YOUNG);
    // 0 tells the caller that no error object could be made.
    if (!obj)
        return 0;
    // A code outside the table falls back to "Error" and does not index past the names.
    const char *name = code >= 0 && code < SCRIPT_ERROR_CODES ? kErrorNames[code] : "Error";
    Script_PutStringProperty(ctx, obj, "name", 4, name, (int32_t)std::strlen(name), SCRIPT_ATTR_HIDDEN);
    // Without a message the object gets no property of its own for it, while the record below
    // holds an empty text.
    if (message)
        Script_PutStringProperty(ctx, obj, "message", 7, message, length, SCRIPT_ATTR_PERMANENT);
    // The record is keyed by the object's id, so an entry left from an earlier object with the
    // same id is overwritten.
    RecordedErrors()[obj] = {code, message ? std::string(message, (size_t)length) : std::string(), line};
    return obj;
}

// Fixture for source text. RunSource compiles and runs it and gives back what it printed. The
// realm is either the small one that FillRealm builds, which SetUp and NewRealm use, or the full
// one from NewGlobalsRealm; whichever was made last is the one used by RunSource and Global.
class ScriptProgramTest : public ScriptInterpreterTest {
protected:
    void SetUp() override
    {
        ScriptInterpreterTest::SetUp();
        // Scripts here read e.name, so errors need a maker that gives them names.
        engine->make_error = NamedErrorMaker;
        FillRealm();
    }

    // Gives the realm its Object and Function prototypes, the Object
    // constructor and the constant globals.
    void FillRealm()
    {
        ScriptContextHandle ctx = Script_NewContext(realm);
        ScriptRealm *r = (ScriptRealm *)realm->block;
        int32_t holder = r->holder;
        int32_t object_prototype = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_OLD);
        // The realm's block may have moved while the object was allocated, so the pointer is read
        // again before the store. holder is a plain id and stays valid.
        r = (ScriptRealm *)realm->block;
        r->prototypes[SCRIPT_PROTO_OBJECT] = object_prototype;
        int32_t function_prototype = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_OLD);
        // Read again for the same reason as above, after the second allocation.
        r = (ScriptRealm *)realm->block;
        r->prototypes[SCRIPT_PROTO_FUNCTION] = function_prototype;
        // The global object is older than the prototypes, so it has to be linked to the object
        // prototype afterwards.
        Script_SetPrototype(engine, global, object_prototype);
        ASSERT_EQ(1, Script_DefineMethods(ctx, object_prototype, holder, ScriptObjectPrototypeMethods,
                                          ScriptObjectPrototypeMethodCount));
        ASSERT_EQ(1, Script_DefineMethods(ctx, function_prototype, holder, ScriptFunctionPrototypeMethods,
                                          ScriptFunctionPrototypeMethodCount));
        ASSERT_NE(0, Script_InstallConstructor(ctx, global, holder, object_prototype, &ScriptObjectConstructorRow));
        ASSERT_NE(0, Script_InstallConstructor(ctx, global, holder, function_prototype, &ScriptFunctionConstructorRow));
        struct Constant {
            const char *name;
            int32_t type;
        } constants[] = {{"undefined", SCRIPT_UNDEFINED}, {"NaN", SCRIPT_NAN}, {"Infinity", SCRIPT_INFINITY}};
        for (const Constant &k : constants) {
            // These three values are told by their type alone, so a copy of undefined with another
            // type is enough.
            ScriptValue v = Script_Undefined();
            v.type = k.type;
            Script_PutPropertyByName(ctx, global, k.name, (int32_t)std::strlen(k.name), &v,
                                     SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT);
        }
        Script_FreeContext(ctx);
    }

    // A new realm with its own global object, filled as above.
    void NewRealm()
    {
        realm = Script_NewRealm(engine, 0, 0);
        ASSERT_NE(nullptr, realm);
        // FillRealm sets the prototype of the global object and installs constructors on it, so
        // the object must exist first.
        MakeGlobal();
        FillRealm();
    }

    // A new realm whose global object is the one qvjs's scripts see (the
    // global functions, the constructors and the Error family), with the
    // engine's own error objects.
    void NewGlobalsRealm()
    {
        Script_RegisterClasses(engine);
        realm = Script_NewRealm(engine, CHARSET_UTF8, 0);
        ASSERT_NE(nullptr, realm);
        ScriptContextHandle ctx = Script_NewContext(realm);
        ASSERT_NE(nullptr, ctx);
        // Here the global object comes complete from Script_InitGlobals, so neither MakeGlobal nor
        // FillRealm is used.
        global = Script_InitGlobals(realm, ctx);
        Script_FreeContext(ctx);
        ASSERT_NE(0, global);
    }

    // Runs source through qvjs's run mode in slices of the budget: what it
    // printed, then the uncaught exception or the fatal state.
    std::string RunSource(const std::string &source, int32_t budget = 100000, int *status = nullptr)
    {
        FILE *out = std::tmpfile();
        EXPECT_NE(nullptr, out);
        QvjsRunOptions options;
        options.budget_ms = budget;
        // Printed output and errors go to one file, so the text shows them in the order in which
        // they were written.
        options.out = options.err = out;
        ScriptContextHandle ctx = Script_NewContext(realm);
        int answer = Qvjs_RunScript(ctx, source.data(), (int32_t)source.size(), options);
        if (status)
            *status = answer;
        // The context can be null when its allocation failed, which the allocation sweep below can
        // bring about.
        if (ctx)
            Script_FreeContext(ctx);
        // A stream that was written to must be flushed or repositioned before it is read; the
        // rewind then brings back the output from its start.
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        // A file from tmpfile is deleted when it is closed, so nothing is left behind by a run.
        std::fclose(out);
        return text;
    }
};

std::string ReadFile(const std::string &path)
{
    // Binary mode keeps line ends as they are, because the text is compared byte for byte. A file
    // that cannot be opened gives an empty text and no error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the names without their ending, so that the caller can add ".js" or ".out". The order is
// that of the directory and is not sorted. A folder that cannot be opened gives an empty list.
std::vector<std::string> ProgramNames(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        // The length test excludes a file called just ".js", which would give an empty name.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0)
            names.push_back(name.substr(0, name.size() - 3));
    }
    closedir(dir);
    return names;
}

// Every tests/data/script/programs/NAME.js prints what NAME.out holds (made
// with node and a print prelude, tests/tools/node_print_run.js, but for the
// deviations that folder's deviations.txt declares; error texts are this
// engine's own, written by hand), in a realm with qvjs's global object,
// also when a collection runs
// before every object allocation and every unlocked block moves at each
// allocation.
TEST_F(ScriptProgramTest, ProgramFilesPrintWhatTheirExpectationsHold)
{
    std::string folder = TestPaths_Data() + "/script/programs";
    std::vector<std::string> names = ProgramNames(folder);
    // With an empty list the loops below would run nothing and the test would pass, so a wrong
    // folder has to fail here.
    ASSERT_FALSE(names.empty()) << folder;
    struct Mode {
        const char *what;
        int32_t collect_every;
        int move_every;
    } modes[] = {{"plain", 0, 0}, {"collect and move at every allocation", 1, 1}};
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.what);
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            // Each program gets a realm of its own, in both modes, so globals left by one cannot
            // change what the next one prints.
            NewGlobalsRealm();
            std::string expected = ReadFile(folder + "/" + name + ".out");
            // The two debug settings are switched on after the realm is built and cover the
            // program's compilation and run alone.
            engine->collect_every = mode.collect_every;
            HeapDebugMoveAll = mode.move_every;
            std::string printed = RunSource(ReadFile(folder + "/" + name + ".js"));
            // Both are switched off before the comparison. HeapDebugMoveAll is not a member of the
            // engine, so it would otherwise stay on for later tests.
            HeapDebugMoveAll = 0;
            engine->collect_every = 0;
            EXPECT_EQ(expected, printed);
        }
    }
}

// A small program over closures, calls, exceptions, for-in, with and
// strings, run with each allocation failing in turn.
const char kSweepProgram[] =
    "(function () {\n"
    "  function make(n) { var o = {n: n, s: 'v' + n}; return function (k) { return o.n + k; }; }\n"
    "  var f = make(2), out = '';\n"
    "  try { out += f(3); missing(); } catch (e) { out += ' ' + e.name; } finally { out += '!'; }\n"
    "  var o = {a: 1, b: 2};\n"
    "  for (var k in o) out += k;\n"
    "  with (o) { out += a + b; }\n"
    "  print(out);\n"
    "})();\n";

TEST_F(ScriptProgramTest, EveryFailedAllocationEndsOutOfMemoryOrPrintsTheSame)
{
    // The program keeps its variables inside a function, so repeated runs in the same realm start
    // from the same state and can be compared with this undisturbed run.
    std::string expected = RunSource(kSweepProgram);
    // f(3) gives 2 + 3 = 5, the missing function adds the error's name, the finally part adds "!",
    // the for-in adds "ab", and the with block adds 1 + 2 = 3.
    ASSERT_EQ("5 ReferenceError!ab3\n", expected);
    int failures = FailEachAllocation([&]() {
        std::string printed = RunSource(kSweepProgram);
        // A failed allocation need not end the run; if the output is complete, nothing more is to
        // be checked for that round.
        if (printed == expected)
            return;
        // Out of memory: what was printed is a start of the full output.
        size_t fatal = printed.find("fatal: ");
        // An ASSERT in the lambda ends this round alone, not the whole test.
        ASSERT_NE(std::string::npos, fatal) << printed;
        // Compares what stands before the fatal message with as many characters of the full
        // output, so a run may stop early but may not print anything different. If the message
        // comes first, nothing is compared.
        EXPECT_EQ(0u, expected.compare(0, fatal, printed, 0, fatal)) << printed;
    });
    // Makes sure that the sweep really met failures and did not pass by running the program
    // undisturbed.
    EXPECT_GT(failures, 10);
}


// The operator is run again after each script method has answered, so the cases count calls and
// print results. In the first one valueOf gives 40, the sum is 42 and calls is 1, which shows that
// the repeated add did not ask again.
TEST_F(ScriptProgramTest, ScriptMethodsConvertOperandsAndTheOperatorFinishesAfterThem)
{
    struct Case {
        const char *source;
        const char *printed;
    } cases[] = {
        {"var calls = 0; box.valueOf = function () { calls++; return 40; }; print(box + 2, calls);", "42 1\n"},
        {"box.valueOf = function () { return 5; }; print(box * box, -box, box < 6, box == 5, box === 5);",
         "25 -5 true true false\n"},
        {"box.toString = function () { return 'k'; }; var o = {k: 'found'}; print(o[box], box in o);",
         "found true\n"},
        {"box.valueOf = function () { return 1; }; var x = box; x += box; x++; print(x);", "3\n"},
        {"box.valueOf = function () { throw 'from valueOf'; }; try { box + 1; } catch (e) { print(e); }",
         "from valueOf\n"},
        {"box.valueOf = function () { return this; }; box.toString = function () { return '7'; }; print(box - 1);",
         "6\n"},
        // The second method is asked of the object itself when the first answers an object.
        {"box.valueOf = function () { return {}; }; box.toString = function () { return '7'; }; print(box - 1);",
         "6\n"},
        {"box.toString = function () { return {}; }; box.valueOf = function () { return 'v'; }; var o = {v: 1};"
         "print(o[box], box in o);",
         "1 true\n"},
        {"box.valueOf = function () { return {}; }; box.toString = function () { return {}; };"
         "try { box + 1; } catch (e) { print(e.name); }",
         "TypeError\n"},
        {"box.valueOf = function () { return this === box; }; print(box + '');", "true\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        // A new realm for each case, because the cases define globals such as x, o and calls.
        NewRealm();
        EXPECT_EQ(k.printed, RunSource(std::string("var box = {};\n") + k.source));
    }
}

// The object under conversion is held only by the argument slot and the
// first method's frame; once that method has answered an object, a full
// collection runs before the second method is asked of it. Every slice is
// one step, and a collection runs after each.
TEST_F(ScriptProgramTest, ObjectUnderConversionOutlivesACollectionBetweenItsTwoMethods)
{
    struct Case {
        const char *source;
        const char *result;
    } cases[] = {
        {"r = String({toString: function () { return {}; }, valueOf: function () { return 'v'; }});", "v"},
        {"r = Number({valueOf: function () { return {}; }, toString: function () { return '4'; }});", "4"},
        {"r = {valueOf: function () { return {}; }, toString: function () { return '4'; }} * 2;", "8"},
    };
    NewGlobalsRealm();
    // With the clock moving at each reading and a budget of 0, each Script_Run below is a single
    // step, which puts a collection between the two method calls.
    TestHost_SetTickStep(1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        ScriptContextHandle ctx = Script_NewContext(realm);
        ASSERT_NE(nullptr, ctx);
        // Script_NewContext gives no stack by itself, and the call below needs one to place its
        // frame on.
        ASSERT_EQ(1, Script_AllocStack(ctx));
        std::string source = k.source;
        HeapHandle code = Script_Compile(ctx, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                         CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        ASSERT_NE(nullptr, code);
        int32_t holder = ((ScriptRealm *)realm->block)->holder;
        int32_t function = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
        // The function object now holds the code, so the reference from the compiler is dropped.
        CodeBlock_AddRef(code, -1);
        ASSERT_NE(0, function);
        ScriptValueStack *stack = &Ctx(ctx)->frame.stack;
        stack->argument_count = 0;
        stack->result_slot = -1;
        // This only pushes the function's frame; its code runs in the loop below, one step at a
        // time.
        ASSERT_EQ(1, Script_Call(ctx, global, function, stack));
        // Once the call is set up the test gives up its own reference, so the collections see just
        // what the engine itself keeps alive.
        Script_RefObject(engine, function, -1);
        int32_t slices = 0;
        while (Script_Run(ctx, 0) == SCRIPT_RUN_SLICE_OVER) {
            Script_Collect(engine, SCRIPT_COLLECT_FULL);
            slices++;
        }
        // If the script had run in one slice, no collection would have come between its steps and
        // the result would prove nothing.
        EXPECT_GT(slices, 10);
        EXPECT_EQ(SCRIPT_STATE_NORMAL, Ctx(ctx)->error_state);
        Script_FreeStack(ctx);
        Script_FreeContext(ctx);
        // The result is read from the global r after the context is gone. The cases share a realm,
        // and each one overwrites r.
        EXPECT_EQ(k.result, Global("r"));
    }
}

}  // namespace
