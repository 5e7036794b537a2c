// Tests of code blocks and variable tables: labels and their relocation,
// label resolution for every jump kind, reference forms, slot resolution
// agreeing with an activation's table, pairing hints, the compact form,
// source text, payload release (leak-checked by handle counts and the test
// host), object constants and attachment, the instruction bound, the
// listing, and the variable table's buckets, growth and reset.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/script/script_code.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_stacks.h"
#include "engine/script/script_strings.h"
#include "engine/script/script_variables.h"
#include "script_support.h"
#include "support/heap_count.h"
#include "support/memory_sweep.h"

namespace {

// Pushes a copy of in (its payload taken over) onto an array.
int32_t PushTo(Pow2Array *array, const ScriptInstr &in) { return CodeBlock_Push(array, &in); }

// Fixture for the block and table tests. Helpers build blocks by hand, the way a compiler would:
// word lists for names and nested blocks, then instructions, then labels. Ownership is the thing
// to watch. Payloads given to Push, names given to the Add helpers and nested handles pass to the
// block, while a test releases just the outermost block and TearDown releases the atoms in names.
class ScriptCodeBlockTest : public ScriptTest {
public:
    // Backs the word lists of the blocks made here. Its element count must be back at zero in
    // TearDown, so a test that forgets to release a block fails there.
    ListPool pool;
    // One entry for each call of Name, repeats included. The same text asked for twice is held
    // twice and released twice, so entries must not be made unique.
    std::vector<Atom> names;

    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_EQ(1, ListPool_Init(&pool, sizeof(ListLinks), SCRIPT_WORD_SIZE));
        // On during the tests, apart from the two long failure runs that switch it off. The
        // helpers therefore lock a block whenever they pass a pointer to one of its fields.
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        // Both globals outlive a single test. InstructionBound lowers the limit to 300, and
        // without this reset every later test in the process would run under that bound.
        HeapDebugMoveAll = 0;
        CodeInstructionLimit = CODE_MAX_INSTRUCTIONS;
        // Each entry gives back the single reference that its Name call took. References made by
        // Ref belong to the records, and those were released along with the blocks.
        for (Atom a : names)
            Atom_AddRef(a, -1);
        names.clear();
        EXPECT_EQ(0, pool.count) << "word list elements left";
        // The pages and the table that lists them are separate allocations, so both calls are
        // needed. The loose arrays in the reference test are freed with the same pair.
        HandleArray_FreeAll(&pool.pages);
        Heap_Free(pool.pages.table);
        // The base part goes last, undoing the set-up in reverse order, because the atom and heap
        // calls above come after its SetUp.
        ScriptTest::TearDown();
    }

    // An atom the test keeps one reference on.
    Atom Name(const std::string &text)
    {
        // The length is passed explicitly, so the text needs no terminator and may be empty.
        Atom a = Atom_Intern(text.data(), (int32_t)text.size(), 0);
        EXPECT_NE(nullptr, a);
        names.push_back(a);
        return a;
    }
    // A counted reference for a record that takes one over.
    Atom Ref(const std::string &text)
    {
        // Two references result: one recorded in names for TearDown and one for the record that
        // the caller fills in. Using Name alone would let the record release a reference it never
        // had.
        Atom a = Name(text);
        Atom_AddRef(a, 1);
        return a;
    }

    // Makes an empty block whose source is the given text. The test's own string reference is
    // dropped right after creation, so the block has to live on the reference it took itself. The
    // caller owns the one reference on the returned handle.
    HeapHandle NewBlock(int32_t kind, uint32_t flags = 0, const std::string &source = "")
    {
        ScriptString s = Script_NewString(source.data(), (int32_t)source.size());
        EXPECT_NE(nullptr, s);
        HeapHandle block = CodeBlock_New(&pool, s, kind, flags);
        Script_ReleaseString(s, -1);
        EXPECT_NE(nullptr, block);
        return block;
    }
    // Reads the block pointer from the handle at each call. Do not keep the result across anything
    // that can allocate unless the block is locked, since the data may move while the handle stays
    // the same.
    static CodeBlock *B(HeapHandle block) { return static_cast<CodeBlock *>(block->block); }

    void AddParameter(HeapHandle block, const std::string &name)
    {
        // The append receives a pointer to a list head inside the block and may allocate, so the
        // block has to stay in place until it returns.
        Heap_Lock(block);
        ASSERT_NE(0, Script_WordListAppend(&B(block)->parameters, (uintptr_t)Ref(name)));
        Heap_Unlock(block);
    }
    void AddVariable(HeapHandle block, const std::string &name)
    {
        // Appends in call order, and that order matters: slot resolution declares variables in
        // list order, so it decides which cell a colliding name gets.
        Heap_Lock(block);
        ASSERT_NE(0, Script_WordListAppend(&B(block)->variables, (uintptr_t)Ref(name)));
        Heap_Unlock(block);
    }
    // Hands a nested block (its reference) to its parent.
    void AddNested(HeapHandle block, HeapHandle nested)
    {
        // No reference is added, so the caller's one moves to the parent. Releasing the parent
        // then releases the nested block, and the tests must not release it themselves.
        Heap_Lock(block);
        ASSERT_NE(0, Script_WordListAppend(&B(block)->nested, (uintptr_t)nested));
        Heap_Unlock(block);
    }
    // Takes one counted reference. An earlier name would be overwritten without being released, so
    // call it at most once for a block.
    void SetName(HeapHandle block, const std::string &name) { B(block)->name = Ref(name); }

    // Appends one instruction and answers its index, or -1 when it is refused. The payload is gone
    // from the caller's hands in both cases: InstructionBound shows that a refused string is
    // released by the push.
    int32_t Push(HeapHandle block, const ScriptInstr &in)
    {
        Heap_Lock(block);
        int32_t index = CodeBlock_Push(&B(block)->instructions, &in);
        Heap_Unlock(block);
        return index;
    }
    // Clears the whole record first, so op2 and any payload are zero unless set afterwards. The
    // damage tests rely on this: an SC_ID or SC_STRING made here has no atom or string.
    static ScriptInstr Op(int32_t code, int32_t op1 = 0, int32_t op3 = 0)
    {
        ScriptInstr in = {};
        in.code = code;
        in.op1 = op1;
        in.op3 = op3;
        return in;
    }
    // op1 holds a label number, not an instruction index, until CodeBlock_ResolveLabels swaps it.
    // What op2 means depends on the code: a leave count, scratch, or for SC_TRY a second label.
    static ScriptInstr Jump(int32_t code, int32_t label, intptr_t op2 = 0)
    {
        ScriptInstr in = Op(code, label);
        in.op2 = op2;
        return in;
    }
    // The atom reference made here is meant for a block to take over, so each result should be
    // pushed exactly once.
    ScriptInstr Id(int32_t code, const std::string &name, int32_t op1 = 0)
    {
        ScriptInstr in = Op(code, op1);
        in.atom = Ref(name);
        return in;
    }
    // The new string's only reference travels in the record, so the result must be pushed or it
    // leaks.
    static ScriptInstr Str(const std::string &text)
    {
        ScriptInstr in = Op(SC_STRING);
        in.string = Script_NewString(text.data(), (int32_t)text.size());
        return in;
    }

    // Instruction i through the scan cursor.
    static ScriptInstr At(HeapHandle block, int32_t i)
    {
        // Works for both the array and the compact form, because the cursor hides which one the
        // block has. The result is a copy whose string or atom is still owned by the block, so use
        // it only while the block lives.
        CodeCursor cursor;
        int32_t n = CodeBlock_BeginScan(block, &cursor);
        ScriptInstr in = {};
        // An index past the end leaves the cleared record, so a wrong index shows up as a failed
        // comparison and not as a stray read.
        if (i < n)
            in = *CodeBlock_Get(&cursor, i);
        CodeBlock_EndScan(&cursor);
        return in;
    }
    // Answers the raw stored value: -1 for a label never set, else an array id in the high bits
    // with an offset below it. Usable only until ResolveLabels, which frees the table.
    static int32_t Label(HeapHandle block, int32_t label)
    {
        int32_t value;
        PagedArray_Get(&B(block)->labels, label, &value);
        return value;
    }
    // Collects the listing piece by piece. The writer's context is the string being built, and its
    // answer of 1 lets the listing go on.
    static std::string Listing(HeapHandle block)
    {
        std::string text;
        auto writer = [](void *context, const char *bytes, int32_t length) -> int {
            static_cast<std::string *>(context)->append(bytes, (size_t)length);
            return 1;
        };
        EXPECT_EQ(1, CodeBlock_Disassemble(block, writer, &text));
        return text;
    }
    static std::string Text(ScriptString s)
    {
        // A null string reads as empty text, so a missing payload gives a readable mismatch.
        std::string text = s ? std::string(Script_StringBytes(s), (size_t)Script_StringLength(s)) : "";
        return text;
    }
    // Reads the count under the object lock and unlocks before answering. Tests compare it with an
    // earlier reading, not with a fixed number, since creation may already have set some.
    int32_t HostRefs(int32_t obj)
    {
        ScriptObject *record = Script_LockObject(engine, obj);
        int32_t refs = record->host_refs;
        Script_UnlockObject(engine, obj);
        return refs;
    }
};

// ---------------------------------------------------------------- labels

// A temporary array appended mid-block moves the labels pointing into it
// (and only those in the given range carrying its id) to its new place.
TEST_F(ScriptCodeBlockTest, AppendRelocatesLabelsOfTheTemporaryArray)
{
    // Five instructions come first, so everything appended later lands at index 5 or above, and 5
    // is the distance each relocated label must move.
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(i, Push(block, Op(SC_THIS)));
    // Labels are numbered from 0 in order of creation. The append below is given the half-open
    // range from first to after, that is 1 up to but not including 6, which leaves labels 0 and 6
    // out.
    int32_t before = CodeBlock_NewLabel(block);   // into array 0, outside the range
    int32_t first = CodeBlock_NewLabel(block);
    int32_t a = CodeBlock_NewLabel(block);
    int32_t b = CodeBlock_NewLabel(block);
    int32_t other = CodeBlock_NewLabel(block);    // another temporary array
    int32_t unset = CodeBlock_NewLabel(block);
    int32_t after = CodeBlock_NewLabel(block);    // past the range, same id
    EXPECT_EQ(0, before);
    EXPECT_EQ(6, after);
    EXPECT_EQ(-1, Label(block, unset));
    CodeBlock_SetLabel(block, before, 3);
    CodeBlock_SetLabel(block, first, (1 << CODE_LABEL_ARRAY_SHIFT) + 0);
    CodeBlock_SetLabel(block, a, (1 << CODE_LABEL_ARRAY_SHIFT) + 2);
    CodeBlock_SetLabel(block, b, (1 << CODE_LABEL_ARRAY_SHIFT) + 300);  // past a page
    // Lies inside the range but carries id 2, so it must stay as it is until that other array is
    // appended.
    CodeBlock_SetLabel(block, other, (2 << CODE_LABEL_ARRAY_SHIFT) + 1);
    CodeBlock_SetLabel(block, after, (1 << CODE_LABEL_ARRAY_SHIFT) + 1);

    CodeArray temp = {};
    ASSERT_EQ(1, Pow2Array_Init(&temp.instructions, sizeof(ScriptInstr)));
    temp.id = 1;
    // Element 2 is a string so that a payload takes part in the move. It must arrive at 5 + 2 = 7
    // still attached and not be released on the way.
    for (int i = 0; i < 301; i++)
        ASSERT_EQ(i, PushTo(&temp.instructions, i == 2 ? Str("s") : Op(SC_INT, i)));
    Heap_Lock(block);
    int32_t count = CodeArray_Append(block, &B(block)->instructions, 0, &temp.instructions, temp.id,
                                     first, after);
    Heap_Unlock(block);
    // 5 + 301 = 306 instructions. The append leaves the source empty and without its page table,
    // so the test frees nothing of temp.
    EXPECT_EQ(306, count);
    EXPECT_EQ(0, temp.instructions.count);
    EXPECT_EQ(nullptr, temp.instructions.pages.table);

    // The moved labels lose their array id and gain 5: offset 0 becomes 5, 2 becomes 7 and 300
    // becomes 305. The other four keep their values, each for its own reason: main array, other
    // id, never set, past the range.
    struct Case {
        int32_t label, value;
    } cases[] = {{before, 3},
                 {first, 5},
                 {a, 7},
                 {b, 305},
                 {other, (2 << CODE_LABEL_ARRAY_SHIFT) + 1},
                 {unset, -1},
                 {after, (1 << CODE_LABEL_ARRAY_SHIFT) + 1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.value, Label(block, c.label)) << c.label;
    EXPECT_EQ(SC_STRING, At(block, 7).code);
    EXPECT_EQ("s", Text(At(block, 7).string));
    EXPECT_EQ(300, At(block, 305).op1);
    CodeBlock_AddRef(block, -1);
}

// Ids from 128 to 255 make negative label values; they relocate like any.
TEST_F(ScriptCodeBlockTest, HighArrayIdsRelocate)
{
    // 127 is the last id whose label values stay positive and 128 the first that makes them
    // negative. A relocation that took every negative value for an unset label would fail from 128
    // on.
    for (int32_t id : {127, 128, 200, CODE_MAX_ARRAY_ID}) {
        SCOPED_TRACE(id);
        HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
        Push(block, Op(SC_THIS));
        int32_t start = CodeBlock_NewLabel(block), end = CodeBlock_NewLabel(block);
        CodeBlock_SetLabel(block, start, CodeBlock_LabelValue(id, 0));
        // A label may name the position just behind the last element, as a jump out of a construct
        // does. With one instruction ahead it becomes 1 + 2 = 3, which is the next instruction to
        // be pushed.
        CodeBlock_SetLabel(block, end, CodeBlock_LabelValue(id, 2));  // the end of the array
        Pow2Array temp;
        ASSERT_EQ(1, Pow2Array_Init(&temp, sizeof(ScriptInstr)));
        PushTo(&temp, Op(SC_VOID));
        PushTo(&temp, Op(SC_VOID));
        Heap_Lock(block);
        EXPECT_EQ(3, CodeArray_Append(block, &B(block)->instructions, 0, &temp, id, 0, 2));
        Heap_Unlock(block);
        EXPECT_EQ(1, Label(block, start));
        EXPECT_EQ(3, Label(block, end));
        // Lands at index 3, the very place its label names, so the resolved target is the jump's
        // own index.
        Push(block, Jump(SC_JMP, end));
        Push(block, Op(SC_END));
        CodeBlock_ResolveLabels(block);
        EXPECT_EQ(3, At(block, 3).op1);
        CodeBlock_AddRef(block, -1);
    }
}

// Appending into another temporary array carries that array's id.
TEST_F(ScriptCodeBlockTest, AppendIntoATemporaryArrayKeepsItsId)
{
    // The label goes through two moves, from array 4 into array 3 and then into the block, as
    // happens when one construct is nested in another.
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    int32_t label = CodeBlock_NewLabel(block);
    CodeBlock_SetLabel(block, label, (4 << CODE_LABEL_ARRAY_SHIFT) + 1);
    CodeArray outer = {}, inner = {};
    ASSERT_EQ(1, Pow2Array_Init(&outer.instructions, sizeof(ScriptInstr)));
    ASSERT_EQ(1, Pow2Array_Init(&inner.instructions, sizeof(ScriptInstr)));
    outer.id = 3;
    inner.id = 4;
    for (int i = 0; i < 3; i++)
        PushTo(&outer.instructions, Op(SC_THIS));
    for (int i = 0; i < 2; i++)
        PushTo(&inner.instructions, Op(SC_VOID));
    // Three elements are already in outer, so offset 1 becomes 4. The value still needs id 3,
    // because outer is itself temporary and will be moved later.
    EXPECT_EQ(5, CodeArray_Append(block, &outer.instructions, outer.id, &inner.instructions, inner.id,
                                  0, 1));
    EXPECT_EQ((3 << CODE_LABEL_ARRAY_SHIFT) + 4, Label(block, label));
    Heap_Lock(block);
    // The block's own array is empty, so the offset stays 4 and just the id is dropped. Without
    // the id kept in the first step this second move would pass the label by.
    EXPECT_EQ(5, CodeArray_Append(block, &B(block)->instructions, 0, &outer.instructions, outer.id,
                                  0, 1));
    Heap_Unlock(block);
    EXPECT_EQ(4, Label(block, label));
    EXPECT_EQ(SC_VOID, At(block, 4).code);
    CodeBlock_AddRef(block, -1);
}

// Every jump kind gets its target; op2 is kept as the leave count where it
// is one, zeroed where it was scratch, and try resolves both targets
// unless negative. The label table is gone afterwards.
TEST_F(ScriptCodeBlockTest, ResolveLabelsRewritesEveryJumpKind)
{
    // Each case is pushed with label 1, whose target is 20, so op1_want is 20 throughout and the
    // cases differ in what happens to op2.
    struct Case {
        int32_t code;
        intptr_t op2_in;   // as pushed (a label number for try's finally)
        int32_t op1_want;
        intptr_t op2_want;
    };
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    // Labels 0..3 point at 10, 20, 30, 40.
    for (int32_t l = 0; l < 4; l++) {
        ASSERT_EQ(l, CodeBlock_NewLabel(block));
        // The targets 10 to 40 lie beyond the 12 instructions pushed here. Resolution just copies
        // the label's value; whether a target lies inside the block is a matter for
        // CodeBlock_Check.
        CodeBlock_SetLabel(block, l, 10 * (l + 1));
    }
    // The first four keep op2 as given. The rest go in with 77 and must come out with 0, so that
    // no leftover scratch value is taken for a leave count.
    const Case cases[] = {
        {SC_JMP, 2, 20, 2},   {SC_JT, 1, 20, 1},      {SC_JF, 3, 20, 3},
        {SC_GETPROP, 1, 20, 1}, {SC_CASE, 77, 20, 0}, {SC_AND, 77, 20, 0},
        {SC_OR, 77, 20, 0},   {SC_QUESTION, 77, 20, 0}, {SC_COLON, 77, 20, 0},
    };
    for (const Case &c : cases)
        Push(block, Jump(c.code, 1, c.op2_in));
    // Here op1 is the catch label and op2 the finally label: label 2 gives 30 and label 3 gives
    // 40.
    int32_t try_both = Push(block, Jump(SC_TRY, 2, 3));
    // A negative catch label means there is none and must stay -1. The finally label is 0, which
    // is a real label with target 10 and must not be taken for absent.
    int32_t try_finally_only = Push(block, Jump(SC_TRY, -1, 0));
    // Its operand 1 is also a valid label number. It must remain 1, which shows that operands are
    // rewritten by instruction code and not by value.
    int32_t plain = Push(block, Op(SC_INT, 1));
    CodeBlock_ResolveLabels(block);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        ScriptInstr in = At(block, (int32_t)i);
        SCOPED_TRACE(cases[i].code);
        EXPECT_EQ(cases[i].op1_want, in.op1);
        EXPECT_EQ(cases[i].op2_want, in.op2);
    }
    EXPECT_EQ(30, At(block, try_both).op1);
    EXPECT_EQ(40, At(block, try_both).op2);
    EXPECT_EQ(-1, At(block, try_finally_only).op1);
    EXPECT_EQ(10, At(block, try_finally_only).op2);
    EXPECT_EQ(1, At(block, plain).op1);
    // With the table gone, labels can no longer be read, so resolution comes after the last
    // SetLabel and the last append.
    EXPECT_EQ(nullptr, B(block)->labels.pages.table);
    EXPECT_EQ(0, B(block)->labels.count);
    CodeBlock_AddRef(block, -1);
}

// ---------------------------------------------------------------- references

TEST_F(ScriptCodeBlockTest, MakeReferenceTurnsIdsAndMembersIntoReferences)
{
    // answer is what the call returns, code_after what the last instruction then holds. An
    // expression that cannot be a reference is left alone: a lenient call answers its present
    // code, a strict one -1. Codes that are already references pass even when strict.
    struct Case {
        int32_t code, op1, op3, strict;
        int32_t answer, code_after;
    } cases[] = {
        {SC_DOT, 0, 0, 0, SC_PROPREF, SC_PROPREF},
        {SC_DOT, 0, 0, 1, SC_PROPREF, SC_PROPREF},
        {SC_DOT, 0, CODE_OP_BRANCH_END, 0, SC_DOT, SC_DOT},
        {SC_DOT, 0, CODE_OP_BRANCH_END, 1, -1, SC_DOT},
        {SC_ID, 0, 0, 0, SC_LEFTID, SC_LEFTID},
        {SC_ID, 0, 0, 1, SC_LEFTID, SC_LEFTID},
        {SC_ID, CODE_OP_BRANCH_END, 0, 0, SC_ID, SC_ID},
        {SC_ID, CODE_OP_BRANCH_END, 0, 1, -1, SC_ID},
        {SC_CALL, 0, 0, 0, SC_CALL, SC_CALL},
        {SC_CALL, 0, 0, 1, -1, SC_CALL},
        {SC_PROPREF, 0, 0, 1, SC_PROPREF, SC_PROPREF},
        {SC_LEFTID, 0, 0, 1, SC_LEFTID, SC_LEFTID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.op1 << " " << c.op3 << " " << c.strict);
        Pow2Array array;
        ASSERT_EQ(1, Pow2Array_Init(&array, sizeof(ScriptInstr)));
        // A second instruction underneath makes sure that just the last one is examined and
        // changed.
        PushTo(&array, Op(SC_THIS));
        ScriptInstr in = (c.code == SC_ID || c.code == SC_LEFTID) ? Id(c.code, "x", c.op1)
                                                                  : Op(c.code, c.op1, c.op3);
        PushTo(&array, in);
        EXPECT_EQ(c.answer, Instr_MakeReference(&array, c.strict));
        EXPECT_EQ(c.code_after, CodeBlock_Last(&array)->code);
        // The pops release the atom of an id case and empty the array. On an empty array there is
        // nothing to turn into a reference, so even the lenient call answers -1.
        CodeBlock_Pop(&array);
        CodeBlock_Pop(&array);
        EXPECT_EQ(nullptr, CodeBlock_Last(&array));
        EXPECT_EQ(-1, Instr_MakeReference(&array, 0));
        // This array belongs to no block, so its pages and table are given back by hand.
        HandleArray_FreeAll(&array.pages);
        Heap_Free(array.pages.table);
    }
}

// ---------------------------------------------------------------- optimizing

// The hint bit the pairing pass owns on an operator, 0 on other codes.
int32_t StaleBit(int32_t code)
{
    // A list kept by the test itself, apart from the engine's own choice, so a code dropped or
    // added there shows up as a failure. SC_ADD, SC_IN and SC_INSTANCEOF are absent because they
    // must never get the tested hint.
    static const int32_t pairable[] = {SC_NE, SC_STRICT_NE, SC_MOD, SC_BITAND, SC_MUL, SC_COMMA,
                                       SC_DIV, SC_LESS, SC_SHL, SC_LESS_EQ, SC_EQ, SC_STRICT_EQ,
                                       SC_GREATER, SC_GREATER_EQ, SC_SHR, SC_USHR, SC_BITXOR,
                                       SC_BITOR, SC_SUB};
    for (int32_t p : pairable)
        if (p == code)
            return CODE_OP_TESTED;
    // For these four the hint says that the result is unused. It is set when a SC_JMP follows
    // directly.
    if (code == SC_PREINC || code == SC_PREDEC || code == SC_POSTINC || code == SC_POSTDEC)
        return CODE_OP_UNUSED;
    return 0;
}

// Pairing hints over hand-built sequences (a function with parameters a
// and b, so that their ids are slot-resolved too).
TEST_F(ScriptCodeBlockTest, PairingHints)
{
    // T is short for an integer constant. It takes no hint, so in the steps below its op1_want is
    // simply the value of the constant.
    enum { T = SC_INT, X = -1 };
    // Each step serves twice, as the instruction to push and as the op1 expected after optimizing.
    // The wanted bits of an operator are inverted before the push, those of an id left out.
    struct Step {
        int32_t code;
        const char *name;  // for ids
        int32_t op1_want;  // hint and slot bits wanted
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"return a < 3",
         {{SC_ID, "a", CODE_OP_SLOT | CODE_OP_FIRST}, {T, nullptr, 3}, {SC_LESS, nullptr, 0},
          {SC_RETURN, nullptr, 0}, {SC_END, nullptr, 0}}},
        {"if (a < b)",
         {{SC_ID, "a", CODE_OP_SLOT | CODE_OP_FIRST}, {SC_ID, "b", CODE_OP_SLOT | CODE_OP_SECOND},
          {SC_LESS, nullptr, CODE_OP_TESTED}, {SC_JF, nullptr, 0}}},
        {"while (x == 1) JT",
         {{SC_ID, "x", CODE_OP_FIRST}, {T, nullptr, 1}, {SC_EQ, nullptr, CODE_OP_TESTED},
          {SC_JT, nullptr, 0}}},
        {"every pairable operator before JT",
         {{SC_NE, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0}, {SC_STRICT_NE, nullptr, CODE_OP_TESTED},
          {SC_JF, nullptr, 0}, {SC_MOD, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_BITAND, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0}, {SC_MUL, nullptr, CODE_OP_TESTED},
          {SC_JT, nullptr, 0}, {SC_COMMA, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_DIV, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0}, {SC_SHL, nullptr, CODE_OP_TESTED},
          {SC_JT, nullptr, 0}, {SC_LESS_EQ, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_STRICT_EQ, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_GREATER, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_GREATER_EQ, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_SHR, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0}, {SC_USHR, nullptr, CODE_OP_TESTED},
          {SC_JT, nullptr, 0}, {SC_BITXOR, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0},
          {SC_BITOR, nullptr, CODE_OP_TESTED}, {SC_JT, nullptr, 0}, {SC_SUB, nullptr, CODE_OP_TESTED},
          {SC_JF, nullptr, 0}}},
        {"not pairable: +, in, instanceof",
         {{SC_ID, "a", CODE_OP_SLOT}, {SC_ID, "b", CODE_OP_SLOT}, {SC_ADD, nullptr, 0},
          {SC_JT, nullptr, 0}, {SC_IN, nullptr, 0}, {SC_JT, nullptr, 0},
          {SC_INSTANCEOF, nullptr, 0}, {SC_JF, nullptr, 0}}},
        {"an operator not directly before the test",
         {{SC_ID, "a", CODE_OP_SLOT | CODE_OP_FIRST}, {T, nullptr, 1}, {SC_LESS, nullptr, 0},
          {SC_NOT, nullptr, 0}, {SC_JT, nullptr, 0}}},
        {"constant first",
         {{T, nullptr, 1}, {SC_ID, "a", CODE_OP_SLOT | CODE_OP_SECOND}, {SC_SUB, nullptr, CODE_OP_TESTED},
          {SC_JF, nullptr, 0}}},
        {"i++ before JMP",
         {{SC_LEFTID, "a", CODE_OP_SLOT | CODE_OP_IN_PLACE}, {SC_POSTINC, nullptr, CODE_OP_UNUSED},
          {SC_JMP, nullptr, 0}}},
        {"--i before JMP, ++i used",
         {{SC_LEFTID, "b", CODE_OP_SLOT | CODE_OP_IN_PLACE}, {SC_PREDEC, nullptr, CODE_OP_UNUSED},
          {SC_JMP, nullptr, 0}, {SC_LEFTID, "a", CODE_OP_SLOT | CODE_OP_IN_PLACE},
          {SC_PREINC, nullptr, 0}, {SC_RETURN, nullptr, 0}}},
        {"leftid not before ++",
         {{SC_LEFTID, "a", CODE_OP_SLOT}, {T, nullptr, 1}, {SC_ASSIGN, nullptr, 0}, {SC_JMP, nullptr, 0}}},
        {"three operands: only the last two pair",
         {{SC_ID, "a", CODE_OP_SLOT}, {SC_ID, "b", CODE_OP_SLOT | CODE_OP_FIRST},
          {SC_ID, "y", CODE_OP_SECOND}, {SC_MUL, nullptr, 0}, {SC_SUB, nullptr, CODE_OP_TESTED},
          {SC_JT, nullptr, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeapHandle block = NewBlock(CODE_KIND_FUNCTION);
        AddParameter(block, "a");
        AddParameter(block, "b");
        // The XOR starts each operator from the opposite of the wanted hint. SC_LESS before SC_JF
        // should end with CODE_OP_TESTED and is pushed with 0; SC_LESS before SC_RETURN should end
        // with 0 and is pushed with the bit set. A pass that only sets bits, or only clears them,
        // fails one of the two.
        for (const Step &s : c.steps) {
            if (s.code == SC_ID || s.code == SC_LEFTID)
                Push(block, Id(s.code, s.name));
            else if (s.code == T)
                Push(block, Op(SC_INT, s.op1_want));
            else  // a stale hint is cleared, a missing one set
                Push(block, Op(s.code, s.op1_want ^ StaleBit(s.code)));
        }
        // Labels are not resolved first. The pairing looks at neighbouring codes, so the zero
        // targets of the jumps play no part.
        ASSERT_EQ(1, CodeBlock_Optimize(block));
        EXPECT_TRUE(B(block)->flags & CODE_FINISHED);
        // op1 has to match as a whole, so a surplus hint fails as well as a missing one. For ids
        // the slot flag and a non-negative op3 must appear together, since the flag tells a reader
        // that op3 can be used.
        for (size_t i = 0; i < c.steps.size(); i++) {
            ScriptInstr in = At(block, (int32_t)i);
            EXPECT_EQ(c.steps[i].op1_want, in.op1) << "instruction " << i;
            if (in.code == SC_ID || in.code == SC_LEFTID)
                EXPECT_EQ((in.op1 & CODE_OP_SLOT) != 0, in.op3 >= 0) << "instruction " << i;
        }
        CodeBlock_AddRef(block, -1);
    }
}

// The offsets slot resolution gives are the offsets an activation's table
// gets when a call declares the same names in its order: parameters,
// "arguments", variables, nested declarations (duplicates share a cell).
TEST_F(ScriptCodeBlockTest, SlotsAgreeWithTheActivationTable)
{
    // The parameters have one new name more than the hint tests, and the lists below repeat names
    // on purpose, because a wrong treatment of repeats would shift the cells of later names.
    HeapHandle block = NewBlock(CODE_KIND_EXPRESSION);
    std::vector<std::string> parameters = {"a", "b", "a2"};
    // Names sharing the bucket of "arguments" and of "g", so that the
    // order of declaration decides their cells.
    std::vector<std::string> colliders;
    // Listing "arguments" twice yields two different names in its bucket, colliders[0] and
    // colliders[1], since a name already chosen is skipped. colliders[2] shares the bucket of "g".
    for (const char *target : {"arguments", "arguments", "g"}) {
        int32_t bucket = Script_VarBucket(Name(target));
        for (int i = 0;; i++) {
            std::string n = "c" + std::to_string(i);
            if (Script_VarBucket(Name(n)) == bucket &&
                std::find(colliders.begin(), colliders.end(), n) == colliders.end()) {
                colliders.push_back(n);
                break;
            }
        }
    }
    // "a" repeats a parameter and "arguments" the built-in name, so neither may get a second cell.
    // colliders[2] is declared before the nested function g, so its cell precedes that of g in
    // their chain.
    std::vector<std::string> variables = {"v", colliders[0], "a", "w", colliders[2], colliders[1],
                                          "arguments"};
    for (auto &p : parameters)
        AddParameter(block, p);
    for (auto &v : variables)
        AddVariable(block, v);
    HeapHandle g = NewBlock(CODE_KIND_FUNCTION);
    SetName(g, "g");
    HeapHandle e = NewBlock(CODE_KIND_EXPRESSION);
    SetName(e, "e");  // a function expression's name is not a variable
    AddNested(block, g);
    AddNested(block, e);
    // Covers all declared names plus three that have no cell: "e", "x" and "undefined".
    std::vector<std::string> used = {"a", "b", "a2", "v", "w", "arguments", "g", "e", "x", "undefined",
                                     colliders[0], colliders[1], colliders[2]};
    // Both id forms are pushed for each name, so name i owns instructions 2i and 2i + 1, which the
    // comparison loop counts on.
    for (auto &n : used) {
        Push(block, Id(SC_ID, n));
        Push(block, Id(SC_LEFTID, n));
    }
    ASSERT_EQ(1, CodeBlock_Optimize(block));

    // The table a call builds: bound parameters, arguments, then declarations.
    HeapHandle table = Script_VarNew((int32_t)variables.size() + SCRIPT_VAR_HEADS);
    ASSERT_NE(nullptr, table);
    ScriptValue one = Script_Int(1);
    // The order from here down to "g" is the point of the test. Swapping two of these steps could
    // put colliding names in other cells than the optimizer computed.
    for (auto &p : parameters)
        ASSERT_GE(Script_VarPut(table, Name(p), &one, SCRIPT_ATTR_PERMANENT), 0);
    ASSERT_GE(Script_VarPut(table, Name("arguments"), &one, SCRIPT_ATTR_PERMANENT), 0);
    // For "a" and "arguments" the cell exists already and its offset is answered, as the optimizer
    // must assume too.
    for (auto &v : variables)
        ASSERT_GE(Script_VarDeclare(table, Name(v)), 0);
    ASSERT_GE(Script_VarPut(table, Name("g"), &one, SCRIPT_ATTR_PERMANENT), 0);
    const char *why = nullptr;
    EXPECT_EQ(1, Script_VarCheck(table, &why)) << why;

    // Held for the whole loop, because the find works on a direct pointer to the table.
    Heap_Lock(table);
    for (size_t i = 0; i < used.size(); i++) {
        SCOPED_TRACE(used[i]);
        // -1 means the name has no cell. The instruction must then carry -1 in op3 and no slot
        // flag, which leaves it to be looked up by name.
        int32_t cell = Script_VarFind(static_cast<ScriptVariableTable *>(table->block), Name(used[i]), nullptr);
        int32_t want = cell >= 0 ? Script_VarCellValueOffset(cell) : -1;
        for (int k = 0; k < 2; k++) {
            ScriptInstr in = At(block, (int32_t)(2 * i + k));
            EXPECT_EQ(want, in.op3);
            EXPECT_EQ(cell >= 0, (in.op1 & CODE_OP_SLOT) != 0);
        }
        // States separately which names are local. Without it, the table and the optimizer could
        // agree on a wrong answer and still pass.
        bool local = used[i] != "e" && used[i] != "x" && used[i] != "undefined";
        EXPECT_EQ(local, cell >= 0);
    }
    Heap_Unlock(table);
    Script_VarFree(table);
    CodeBlock_AddRef(block, -1);
}

// No slots under with or catch, nor outside functions; a stale slot flag
// is cleared.
TEST_F(ScriptCodeBlockTest, NoSlotsUnderWithCatchOrAtTopLevel)
{
    struct Case {
        int32_t kind;
        uint32_t flags;
    } cases[] = {{CODE_KIND_FUNCTION, CODE_HAS_WITH}, {CODE_KIND_FUNCTION, CODE_HAS_CATCH},
                 {CODE_KIND_EXPRESSION, CODE_HAS_WITH | CODE_HAS_CATCH}, {CODE_KIND_SCRIPT, 0},
                 {CODE_KIND_EVAL, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.flags);
        HeapHandle block = NewBlock(c.kind);
        B(block)->flags |= c.flags;  // set by the compiler as it meets with and catch
        AddParameter(block, "a");
        AddVariable(block, "v");
        // Pushed with the slot flag already set. The pass has to clear it and store -1, else a
        // reader would use an offset that was never worked out.
        Push(block, Id(SC_ID, "a", CODE_OP_SLOT));
        Push(block, Id(SC_LEFTID, "v"));
        // The implicit name is held to the same rule as the declared ones.
        Push(block, Id(SC_ID, "arguments"));
        ASSERT_EQ(1, CodeBlock_Optimize(block));
        for (int32_t i = 0; i < 3; i++) {
            EXPECT_EQ(-1, At(block, i).op3);
            EXPECT_EQ(0, At(block, i).op1 & CODE_OP_SLOT);
        }
        CodeBlock_AddRef(block, -1);
    }
}

// ---------------------------------------------------------------- compact form

// 127 instructions become one compact block, 128 stay in the array; the
// cursor reads both alike, and both free cleanly.
TEST_F(ScriptCodeBlockTest, CompactUpTo127Instructions)
{
    // Takes the smallest block, both sides of the limit (127 and 128) and a size well above it.
    for (int32_t n : {1, CODE_COMPACT_MAX, CODE_COMPACT_MAX + 1, 300}) {
        SCOPED_TRACE(n);
        HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
        // n - 1 instructions and the closing SC_END make n. Those with i = 3, 13, 23 and so on are
        // strings, so the move into the compact form has payloads to carry and not just numbers.
        for (int32_t i = 0; i < n - 1; i++)
            Push(block, i % 10 == 3 ? Str("k" + std::to_string(i)) : Op(SC_INT, i));
        Push(block, Op(SC_END));
        CodeBlock_ResolveLabels(block);
        ASSERT_EQ(1, CodeBlock_Optimize(block));
        // The listing after the header line (whose flags change).
        auto body = [&] {
            std::string text = Listing(block);
            return text.substr(text.find('\n'));
        };
        std::string before = body();
        CodeBlock_Flatten(block);
        bool compact = n <= CODE_COMPACT_MAX;
        EXPECT_EQ(compact, (B(block)->flags & CODE_COMPACT) != 0);
        const char *why = nullptr;
        EXPECT_EQ(1, CodeBlock_Check(block, &why)) << why;
        EXPECT_TRUE(B(block)->flags & CODE_FINISHED);
        // The count is kept in either form, so it can be read without knowing where the
        // instructions are.
        EXPECT_EQ(n, B(block)->count);
        CodeCursor cursor;
        ASSERT_EQ(n, CodeBlock_BeginScan(block, &cursor));
        // The cursor has a compact pointer exactly when the block is compact, which is how a
        // single read path serves both forms.
        EXPECT_EQ(compact, cursor.compact != nullptr);
        for (int32_t i = 0; i < n - 1; i++) {
            ScriptInstr *in = CodeBlock_Get(&cursor, i);
            if (i % 10 == 3)
                ASSERT_EQ("k" + std::to_string(i), Text(in->string));
            else
                ASSERT_EQ(i, in->op1);
        }
        EXPECT_EQ(SC_END, CodeBlock_Get(&cursor, n - 1)->code);
        CodeBlock_EndScan(&cursor);
        // Equal listings before and after show that neither the order nor any operand changed in
        // the move.
        EXPECT_EQ(before, body());
        CodeBlock_Flatten(block);  // again: nothing changes
        EXPECT_EQ(before, body());
        CodeBlock_AddRef(block, -1);
    }
}

// ---------------------------------------------------------------- source text

TEST_F(ScriptCodeBlockTest, FunctionSourceText)
{
    // source_offset and source_length cut the body out of the block's source, while name and
    // parameters are written anew. In the first case characters 16 to 26 are " return a; ", so the
    // braces come from the function that builds the text, as does the name "anonymous".
    struct Case {
        const char *name;
        std::vector<std::string> parameters;
        const char *source;
        int32_t offset, length;
        uint32_t flags;
        const char *want;
    } cases[] = {
        {nullptr, {"a", "b"}, "function (a,b) { return a; }", 16, 11, 0,
         "function anonymous(a,b) { return a; }"},
        {"f", {}, "function f(){x()}", 13, 3, 0, "function f() {x()}"},
        {"f", {"p"}, "function f(p){secret}", 14, 6, CODE_NO_SOURCE, "function f(p) {}"},
        {"g", {"a", "b", "c"}, "", 0, 0, 0, "function g(a,b,c) {}"},
        {"h", {}, "abc", 1, 100, 0, "function h() {bc}"},  // offsets past the end are clamped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        HeapHandle block = NewBlock(CODE_KIND_FUNCTION, c.flags, c.source);
        // Without a name the block keeps none, which is the case that prints as anonymous.
        if (c.name)
            SetName(block, c.name);
        for (auto &p : c.parameters)
            AddParameter(block, p);
        // In case "h" offset 1 and length 100 reach past the 3 characters of "abc", so the length
        // is cut to 2 and the body is "bc".
        B(block)->source_offset = c.offset;
        B(block)->source_length = c.length;
        ScriptString text = Function_SourceText(block);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.want, Text(text));
        // The caller owns the text, which is a new string apart from the block's source.
        Script_ReleaseString(text, -1);
        CodeBlock_AddRef(block, -1);
    }
}

// The text is built once for each allocation it needs, with that allocation failing. Null is an
// accepted result; a text that does come back must be complete, never cut short.
TEST_F(ScriptCodeBlockTest, SourceTextFailsCleanlyWhenMemoryRunsOut)
{
    HeapHandle block = NewBlock(CODE_KIND_FUNCTION, 0, "function f(a){" + std::string(5000, 'x') + "}");
    SetName(block, "f");
    AddParameter(block, "a");
    // "function f(a){" has 14 characters, so the body begins at 14 and runs for the 5000 letters.
    B(block)->source_offset = 14;
    B(block)->source_length = 5000;
    int failures = FailEachAllocation([&] {
        ScriptString text = Function_SourceText(block);
        if (text) {
            // "function f(a) {" is 15 characters, one more than in the source because of the added
            // space. With the 5000 of the body and the closing brace that makes 5016.
            EXPECT_EQ(5016, Script_StringLength(text));
            Script_ReleaseString(text, -1);
        }
    });
    // Proves that the run really hit allocations. Without it the test would pass with nothing
    // tried.
    EXPECT_GT(failures, 0);
    CodeBlock_AddRef(block, -1);
}

// ---------------------------------------------------------------- payloads

// Freeing a block gives back everything it and its nested blocks hold:
// names, lists, string and atom payloads, unresolved labels, the source,
// and the host references of object constants.
TEST_F(ScriptCodeBlockTest, FreeReleasesEveryPayload)
{
    int32_t obj = Script_NewObject(Script_NewContext(realm), SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, obj);
    // Both baselines are taken before any block exists, and each round must come back to them
    // exactly.
    int32_t refs = HostRefs(obj);
    int64_t handles = HeapHandlesInUse();
    // Round 0 finishes and flattens the outer block; round 1 leaves it as a raw array with its
    // labels unresolved, the state a compile that stops half way would leave.
    for (int form = 0; form < 2; form++) {
        SCOPED_TRACE(form ? "array" : "compact");
        HeapHandle block = NewBlock(CODE_KIND_SCRIPT, CODE_TOP_LEVEL, "var q = 'text';");
        SetName(block, "outer");
        AddParameter(block, "p");
        AddVariable(block, "q");
        HeapHandle inner = NewBlock(CODE_KIND_FUNCTION, 0, "inner source");
        SetName(inner, "inner");
        AddVariable(inner, "r");
        Push(inner, Str("inner string"));
        Push(inner, Id(SC_CATCH, "ex"));
        // The object's number travels in op3, and the engine pointer is stored beside it because
        // releasing the host reference needs to know the engine.
        ScriptInstr constant = Op(SC_OBJECT, 0, obj);
        constant.engine = engine;
        // Taken on behalf of the constant, which gives it back when its block is freed before
        // being attached.
        Script_RefObject(engine, obj, 1);
        Push(inner, constant);
        // A third level, so that the release has to go down through more than one nested list.
        HeapHandle innermost = NewBlock(CODE_KIND_EXPRESSION);
        Push(innermost, Id(SC_DOTID, "deep"));
        AddNested(inner, innermost);
        AddNested(block, inner);
        Push(block, Str("outer string"));
        ScriptInstr two = Op(SC_STRING2);
        two.string = Script_NewString("two", 3);
        Push(block, two);
        for (int32_t code : {SC_ID, SC_LEFTID, SC_DOTID, SC_VAR, SC_CATCH})
            Push(block, Id(code, "name" + std::to_string(code)));
        ScriptInstr fn = Op(SC_FUNCTION);
        fn.block = inner;  // owned by the nested list
        Push(block, fn);
        // These labels are never set. Round 0 frees their table by resolving, round 1 leaves it
        // for the release of the block.
        CodeBlock_NewLabel(block);
        CodeBlock_NewLabel(block);
        EXPECT_EQ(refs + 1, HostRefs(obj));
        if (form) {
            // The 8 instructions above and these 127 make 135, too many for the compact form.
            for (int i = 0; i < CODE_COMPACT_MAX; i++)
                Push(block, Op(SC_THIS));
        }
        if (form == 0) {
            CodeBlock_ResolveLabels(block);
            ASSERT_EQ(1, CodeBlock_Optimize(block));
            CodeBlock_Flatten(block);
            ASSERT_TRUE(B(block)->flags & CODE_COMPACT);
        }
        const char *why = nullptr;
        EXPECT_EQ(1, CodeBlock_Check(block, &why)) << why;
        // AddRef answers the new count, so the steps read 2, 1 and 0, and at 0 the block and its
        // nested blocks are gone.
        EXPECT_EQ(2, CodeBlock_AddRef(block, 1));
        EXPECT_EQ(1, CodeBlock_AddRef(block, -1));
        EXPECT_EQ(0, CodeBlock_AddRef(block, -1));
        EXPECT_EQ(refs, HostRefs(obj));
        // Only the test's own atoms are left.
        for (Atom a : names)
            Atom_AddRef(a, -1);
        // Cleared so that the next round and TearDown do not release these atoms again.
        names.clear();
        EXPECT_EQ(0, pool.count);
        // Compared after the atoms are released, since those were made after the baseline and
        // would count as a leak.
        EXPECT_EQ(handles, HeapHandlesInUse());
    }
}

// Attaching drops the object constants' host references (nested blocks
// too) and marks blocks holding them; a second attach changes nothing;
// the collector's walk marks them; freeing an attached block leaves the
// counts alone.
TEST_F(ScriptCodeBlockTest, AttachHandsObjectConstantsToTheCollector)
{
    ScriptContextHandle ctx = NewRunningContext();
    int32_t outer_obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    int32_t inner_obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    // Read before the constants add theirs. Attaching has to bring the counts back to exactly
    // these values.
    int32_t outer_refs = HostRefs(outer_obj), inner_refs = HostRefs(inner_obj);
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    HeapHandle middle = NewBlock(CODE_KIND_FUNCTION);
    HeapHandle inner = NewBlock(CODE_KIND_EXPRESSION);
    AddNested(block, middle);
    AddNested(middle, inner);
    // The outermost and innermost blocks get a constant and middle gets none, so the walk must
    // pass through a block without objects to reach the second one.
    for (auto [target, obj] : {std::pair{block, outer_obj}, std::pair{inner, inner_obj}}) {
        ScriptInstr constant = Op(SC_OBJECT, 0, obj);
        constant.engine = engine;
        // Before attachment a constant keeps its object alive by a host reference; afterwards the
        // collector's marking does that job.
        Script_RefObject(engine, obj, 1);
        Push(target, Op(SC_THIS));
        Push(target, constant);
        ASSERT_EQ(1, CodeBlock_Optimize(target));
        CodeBlock_Flatten(target);
    }
    ASSERT_EQ(1, CodeBlock_Optimize(middle));
    CodeBlock_Attach(block);
    // If the second call dropped the references again, the counts below would be one too low.
    CodeBlock_Attach(block);
    struct Case {
        HeapHandle block;
        uint32_t flags;
    } cases[] = {{block, CODE_ATTACHED | CODE_HAS_OBJECTS},
                 {middle, CODE_ATTACHED},
                 {inner, CODE_ATTACHED | CODE_HAS_OBJECTS}};
    // The object flag belongs to each block alone. middle stays without it although the block
    // inside it has one, so a walk cannot stop at an unflagged block.
    for (const Case &c : cases)
        EXPECT_EQ(c.flags, B(c.block)->flags & (CODE_ATTACHED | CODE_HAS_OBJECTS));
    EXPECT_EQ(outer_refs, HostRefs(outer_obj));
    EXPECT_EQ(inner_refs, HostRefs(inner_obj));

    for (int32_t obj : {outer_obj, inner_obj}) {
        // Cleared first, so that a mark found afterwards can only come from the walk below.
        // Starting from the outer block it must reach inner_obj two levels down.
        Script_LockObject(engine, obj)->mark = 0;
        Script_UnlockObject(engine, obj);
    }
    CodeBlock_MarkObjects(engine, block);
    for (int32_t obj : {outer_obj, inner_obj}) {
        EXPECT_EQ(1, Script_LockObject(engine, obj)->mark);
        Script_UnlockObject(engine, obj);
    }
    engine->mark_depth = 0;
    // The references went with the attachment, so freeing must not drop them once more. The counts
    // after it would show that.
    CodeBlock_AddRef(block, -1);
    EXPECT_EQ(outer_refs, HostRefs(outer_obj));
    EXPECT_EQ(inner_refs, HostRefs(inner_obj));
}

// ---------------------------------------------------------------- limits and memory

// A push that would make the array reach the bound fails as out of memory
// and releases its payload; so do labels and appends past it.
TEST_F(ScriptCodeBlockTest, InstructionBound)
{
    // The array may never reach 300, so 299 instructions, indexes 0 to 298, are the most it holds.
    CodeInstructionLimit = 300;
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    for (int32_t i = 0; i < 299; i++)
        ASSERT_EQ(i, Push(block, Op(SC_INT, i)));
    int64_t handles = HeapHandlesInUse();
    ScriptInstr s = Str("dropped");
    // Confirms that the string counts as one handle, which gives the equality after the refusal
    // its meaning.
    EXPECT_EQ(handles + 1, HeapHandlesInUse());
    EXPECT_EQ(-1, Push(block, s));
    EXPECT_EQ(handles, HeapHandlesInUse());  // the string went with the refusal
    EXPECT_EQ(299, B(block)->instructions.count);

    // An append that would cross the bound keeps what fitted and releases the rest.
    Heap_Lock(block);
    // Two pops take the count from 299 to 297 and leave room for exactly two more.
    CodeBlock_Pop(&B(block)->instructions);
    CodeBlock_Pop(&B(block)->instructions);
    Heap_Unlock(block);
    Pow2Array temp;
    ASSERT_EQ(1, Pow2Array_Init(&temp, sizeof(ScriptInstr)));
    for (int i = 0; i < 3; i++)
        PushTo(&temp, Str("t" + std::to_string(i)));
    Heap_Lock(block);
    // Of three strings t0 goes to 297 and t1 to 298, while t2 would reach the bound and is
    // released. The source ends empty even though the append failed, so the caller has nothing to
    // clean up. The label range 0 to 0 is empty, so no label is looked at.
    EXPECT_EQ(-1, CodeArray_Append(block, &B(block)->instructions, 0, &temp, 1, 0, 0));
    Heap_Unlock(block);
    EXPECT_EQ(0, temp.count);
    EXPECT_EQ(299, B(block)->instructions.count);
    EXPECT_EQ("t0", Text(At(block, 297).string));
    EXPECT_EQ("t1", Text(At(block, 298).string));

    // Labels are bounded a little differently: 300 of them are accepted, numbers 0 to 299, and the
    // next is refused.
    for (int32_t i = 0; i < 300; i++)
        ASSERT_EQ(i, CodeBlock_NewLabel(block));
    EXPECT_EQ(-1, CodeBlock_NewLabel(block));
    CodeBlock_AddRef(block, -1);
}

// Popping releases the payload and gives pages back as it crosses them.
TEST_F(ScriptCodeBlockTest, PopReleasesPayloadsAndPages)
{
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    int64_t handles = HeapHandlesInUse();
    // The lock spans both loops because array points into the block and would go stale if the
    // block moved.
    Heap_Lock(block);
    Pow2Array *array = &B(block)->instructions;
    // Atoms at even indexes and strings at odd ones, so both kinds of payload are released by the
    // pops. The way down expects the same pattern, starting with a string at 399.
    for (int i = 0; i < 400; i++)
        ASSERT_EQ(i, PushTo(array, i % 2 ? Str(std::to_string(i)) : Id(SC_VAR, "v" + std::to_string(i))));
    for (int i = 399; i >= 0; i--) {
        ASSERT_EQ(i % 2 ? SC_STRING : SC_VAR, CodeBlock_Last(array)->code);
        CodeBlock_Pop(array);
    }
    EXPECT_EQ(nullptr, CodeBlock_Last(array));
    Heap_Unlock(block);
    // The atoms were made after the baseline was read, so the test's own references have to go
    // before the handles are compared.
    for (Atom a : names)
        Atom_AddRef(a, -1);
    names.clear();
    EXPECT_EQ(handles, HeapHandlesInUse());
    CodeBlock_AddRef(block, -1);
}

// Every allocation of making, filling, finishing and freeing a block
// failing in turn: each step reports it and nothing leaks (the test host
// counts what is left at the end).
TEST_F(ScriptCodeBlockTest, MemoryFailuresLeakNothing)
{
    HeapDebugMoveAll = 0;  // thousands of runs
    // Interned outside the failing part, so every failure falls on the block's own work and the
    // body needs no handling for a null atom.
    Name("a");
    Name("v");
    Name("s");
    int failures = FailEachAllocation([&] {
        // A block may be made without any source string.
        HeapHandle block = CodeBlock_New(&pool, nullptr, CODE_KIND_FUNCTION, 0);
        if (!block)
            return;
        Heap_Lock(block);
        CodeBlock *b = B(block);
        // The reference is added once the append has succeeded, since only then does a list exist
        // to release it. Adding it before would leak on a failed append.
        bool ok = Script_WordListAppend(&b->parameters, (uintptr_t)names[0]) != 0;
        if (ok)
            Atom_AddRef(names[0], 1);
        ok = ok && Script_WordListAppend(&b->variables, (uintptr_t)names[1]) != 0;
        if (ok)
            Atom_AddRef(names[1], 1);
        // The -1 carries an earlier failure along: ok is set anew from the label, so it stays
        // false when a step before this one failed.
        int32_t label = ok ? CodeBlock_NewLabel(block) : -1;
        ok = label >= 0;
        for (int i = 0; ok && i < 200; i++) {
            ScriptInstr in = Op(SC_ID);
            in.atom = names[i % 3];
            // Here the reference comes before the call, the other way round from the lists,
            // because a push takes over the payload even when it fails.
            Atom_AddRef(in.atom, 1);
            ok = CodeBlock_Push(&b->instructions, &in) >= 0;
        }
        if (ok)
            CodeBlock_SetLabel(block, label, 5);
        // Built in any case, but pushed only while ok still holds, so a label of -1 never gets
        // into the block.
        ScriptInstr jump = Jump(SC_JMP, label);
        ok = ok && CodeBlock_Push(&b->instructions, &jump) >= 0;
        Heap_Unlock(block);
        // Resolving and optimizing happen only for a completely filled block. A partly filled one
        // goes straight to the release.
        if (ok) {
            CodeBlock_ResolveLabels(block);
            ok = CodeBlock_Optimize(block) == 1;
        }
        if (ok) {
            // With 200 ids and the jump there are 201 instructions, above the compact limit, so
            // the block stays in its array. The jump sits at index 200 with target 5, and index 0
            // names the parameter "a", which must have a slot.
            CodeBlock_Flatten(block);
            EXPECT_EQ(5, At(block, 200).op1);
            EXPECT_EQ(CODE_OP_SLOT, At(block, 0).op1 & CODE_OP_SLOT);
        }
        // Reached by every run that got a block, whatever step failed, so a single release has to
        // cope with each partial state.
        CodeBlock_AddRef(block, -1);
    });
    EXPECT_GT(failures, 0);
}

// ---------------------------------------------------------------- listing

TEST_F(ScriptCodeBlockTest, ListingShowsBlocksAndOperands)
{
    HeapHandle block = NewBlock(CODE_KIND_FUNCTION, CODE_NO_SOURCE);
    SetName(block, "f");
    AddParameter(block, "a");
    AddParameter(block, "b");
    AddVariable(block, "x");
    HeapHandle inner = NewBlock(CODE_KIND_EXPRESSION);
    Push(inner, Op(SC_END));
    HeapHandle named = NewBlock(CODE_KIND_FUNCTION);
    SetName(named, "g");
    Push(named, Op(SC_END));
    AddNested(block, inner);
    AddNested(block, named);
    // Labels 0, 1 and 2 point at 7, 8 and 9, the numbers that appear in the jumps of the expected
    // text.
    for (int32_t l = 0; l < 3; l++)
        CodeBlock_SetLabel(block, CodeBlock_NewLabel(block), l + 7);
    Push(block, Id(SC_ID, "a"));
    Push(block, Op(SC_INT, -3));
    ScriptInstr d = Op(SC_DOUBLE);
    d.number = 0.5;
    Push(block, d);
    // A quote, a backslash, a line feed and a delete character test the escaping. The literal is
    // split before the b because that letter would otherwise be read as a further hexadecimal
    // digit.
    Push(block, Str("q\"\\\n\x7f" "b"));
    Push(block, Op(SC_BOOLEAN, 1));
    Push(block, Op(SC_LESS));
    Push(block, Jump(SC_JF, 0, 1));
    Push(block, Id(SC_LEFTID, "x"));
    Push(block, Op(SC_POSTINC, CODE_OP_REFERENCE));
    Push(block, Jump(SC_AND, 1));
    // No catch, so the -1 is printed as it stands, and label 2 resolves to 9 for finally.
    Push(block, Jump(SC_TRY, -1, 2));
    Push(block, Op(SC_CALL, 2, 1));
    Push(block, Op(SC_DOT, 0, CODE_OP_BRANCH_END));
    Push(block, Id(SC_DOTID, "p"));
    ScriptInstr fn = Op(SC_FUNCTION);
    fn.block = inner;
    Push(block, fn);
    Push(block, Op(SC_END));
    CodeBlock_ResolveLabels(block);
    // Nested blocks are finished on their own; the calls for the outer block do not stand in for
    // them.
    for (HeapHandle nested : {inner, named}) {
        CodeBlock_ResolveLabels(nested);
        ASSERT_EQ(1, CodeBlock_Optimize(nested));
    }
    ASSERT_EQ(1, CodeBlock_Optimize(block));
    // Just the outer block is flattened. That is why the expected flags are 0x23 for it but 0x1,
    // finished alone, for the two nested ones, and why the header line differs between forms.
    CodeBlock_Flatten(block);
    const char *why = nullptr;
    EXPECT_EQ(1, CodeBlock_Check(block, &why)) << why;
    // Slots show as ordinals: a 0, b 1, arguments 2, x 3.
    std::string want =
        "block f kind 2 flags 0x23 params (a,b) vars (x)\n"
        "0 <id> a flags 0x4 slot 0\n"
        "1 <int> -3\n"
        "2 <dbl> 0.5\n"
        "3 string \"q\\\"\\\\\\x0A\\x7Fb\"\n"
        "4 boolean true\n"
        "5 < flags 0x40\n"
        "6 JF -> 7 leave 1\n"
        "7 <leftid> x flags 0x24 slot 3\n"
        "8 ++<2> flags 0x1\n"
        "9 && -> 8\n"
        "10 try catch -1 finally 9\n"
        "11 [call] args 2 ref\n"
        "12 . flags 0x2\n"
        "13 <dotid> p\n"
        "14 function anonymous\n"
        "15 end of code\n"
        "block anonymous kind 3 flags 0x1 params () vars ()\n"
        "0 end of code\n"
        "block g kind 2 flags 0x1 params () vars ()\n"
        "0 end of code\n";
    // Compared as one string, so the order of the blocks is fixed too: the outer block first, then
    // the nested ones in list order. The function instruction shows a name only and does not list
    // its body in place.
    EXPECT_EQ(want, Listing(block));
    // An offset naming another variable's cell shows as the raw offset.
    CodeCursor cursor;
    CodeBlock_BeginScan(block, &cursor);
    int32_t x_offset = CodeBlock_Get(&cursor, 7)->op3;
    // The cursor gives access to the stored instruction, so this changes the block itself.
    // Instruction 0 names "a" but now holds the offset of "x", and the listing must not print that
    // as a valid ordinal.
    CodeBlock_Get(&cursor, 0)->op3 = x_offset;
    CodeBlock_EndScan(&cursor);
    EXPECT_NE(std::string::npos, Listing(block).find("0 <id> a flags 0x4 slot ?" + std::to_string(x_offset) + "\n"));
    // Running out of memory fails the listing without leaking.
    int failures = FailEachAllocation([&] {
        std::string text;
        auto writer = [](void *context, const char *bytes, int32_t length) -> int {
            static_cast<std::string *>(context)->append(bytes, (size_t)length);
            return 1;
        };
        // The answer is ignored because either outcome is allowed here; what matters is that no
        // failing allocation leaks or crashes.
        CodeBlock_Disassemble(block, writer, &text);
    });
    EXPECT_GT(failures, 0);
    // A writer that fails stops the listing with 0.
    auto failing = [](void *, const char *, int32_t) -> int { return 0; };
    // The writer never touches its context, so a null one will do.
    EXPECT_EQ(0, CodeBlock_Disassemble(block, failing, nullptr));
    CodeBlock_AddRef(block, -1);
}

// The checker finds each kind of damage (and passes the sound block).
TEST_F(ScriptCodeBlockTest, CheckFindsDamage)
{
    // damage runs after two instructions are in place and before the SC_END, so anything it pushes
    // is instruction 2. sound is the verdict expected from the checker.
    struct Case {
        const char *what;
        std::function<void(HeapHandle)> damage;
        bool sound;
    } cases[] = {
        {"sound", [](HeapHandle) {}, true},
        {"token in the code", [&](HeapHandle b) { Push(b, Op(SC_LPAREN)); }, false},
        {"grammar symbol", [&](HeapHandle b) { Push(b, Op(SC_STL)); }, false},
        {"id without atom", [&](HeapHandle b) { Push(b, Op(SC_ID)); }, false},
        {"string without string", [&](HeapHandle b) { Push(b, Op(SC_STRING)); }, false},
        {"jump outside", [&](HeapHandle b) { Push(b, Jump(SC_JMP, 2)); CodeBlock_SetLabel(b, 2, 50); }, false},
        {"try outside", [&](HeapHandle b) { Push(b, Jump(SC_TRY, -1, 2)); CodeBlock_SetLabel(b, 2, 50); }, false},
        {"try without catch", [&](HeapHandle b) { Push(b, Jump(SC_TRY, -1, 1)); }, true},
        {"unknown kind", [](HeapHandle b) { B(b)->kind = 9; }, false},
        {"unknown flag", [](HeapHandle b) { B(b)->flags |= 0x800; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeapHandle block = NewBlock(CODE_KIND_FUNCTION);
        // Labels 0, 1 and 2 start with their own numbers as targets, all inside the block. The two
        // outside cases move label 2 to 50, far past the 4 instructions there are.
        for (int32_t l = 0; l < 3; l++)
            CodeBlock_SetLabel(block, CodeBlock_NewLabel(block), l);
        Push(block, Id(SC_ID, "a"));
        Push(block, Jump(SC_JF, 1, 0));
        c.damage(block);
        Push(block, Op(SC_END));
        CodeBlock_ResolveLabels(block);
        // Optimizing succeeds on damaged code as well, even on an id without an atom. Finding the
        // damage is left to the checker.
        ASSERT_EQ(1, CodeBlock_Optimize(block));
        const char *why = nullptr;
        EXPECT_EQ(c.sound, CodeBlock_Check(block, &why) == 1) << (why ? why : "");
        // Undoes the case that sets kind 9, so the block is released with a known kind.
        B(block)->kind = CODE_KIND_FUNCTION;
        CodeBlock_AddRef(block, -1);
    }
    // A slot flag without its offset, and a compact flag without its block.
    HeapHandle block = NewBlock(CODE_KIND_SCRIPT);
    Push(block, Id(SC_ID, "a"));
    CodeBlock_ResolveLabels(block);
    ASSERT_EQ(1, CodeBlock_Optimize(block));
    CodeCursor cursor;
    CodeBlock_BeginScan(block, &cursor);
    // The block is a script, so op3 is -1 here and the flag claims an offset that does not exist.
    CodeBlock_Get(&cursor, 0)->op1 |= CODE_OP_SLOT;
    CodeBlock_EndScan(&cursor);
    // Also shows that the reason pointer may be null when only the verdict is wanted.
    EXPECT_EQ(0, CodeBlock_Check(block, nullptr));
    CodeBlock_BeginScan(block, &cursor);
    CodeBlock_Get(&cursor, 0)->op1 &= ~CODE_OP_SLOT;
    CodeBlock_EndScan(&cursor);
    // Sound again once the bit is cleared, so the flag alone was what the checker objected to.
    EXPECT_EQ(1, CodeBlock_Check(block, nullptr));
    // The instructions are still in the array, so the flag contradicts how they are stored. It is
    // cleared again before the release, which has to see the real form.
    B(block)->flags |= CODE_COMPACT;
    EXPECT_EQ(0, CodeBlock_Check(block, nullptr));
    B(block)->flags &= ~CODE_COMPACT;
    CodeBlock_AddRef(block, -1);
}

// ---------------------------------------------------------------- variable tables

class ScriptVariableTableTest : public ScriptCodeBlockTest {};

// Atoms in one bucket: the head, then overflow cells in order; the table
// grows by 31 cells when full and every offset stays where it was.
TEST_F(ScriptVariableTableTest, CollidingNamesGrowthAndStableOffsets)
{
    std::vector<Atom> same;  // 40 names of bucket 3
    // About one name in eight fits the bucket. The rest stay in names until TearDown, though they
    // are never put into the table.
    for (int i = 0; same.size() < 40; i++) {
        Atom a = Name("n" + std::to_string(i));
        if (Script_VarBucket(a) == 3)
            same.push_back(a);
    }
    // A request for 0 cells still gets the 8 heads, as every bucket needs one.
    HeapHandle table = Script_VarNew(0);
    ASSERT_NE(nullptr, table);
    // Fetches the pointer afresh at each use, because a put that grows the table can move it.
    auto T = [&] { return static_cast<ScriptVariableTable *>(table->block); };
    EXPECT_EQ(SCRIPT_VAR_HEADS, T()->capacity);
    std::vector<int32_t> offsets;
    for (size_t i = 0; i < same.size(); i++) {
        ScriptValue v = Script_Int((int32_t)i);
        int32_t at = Script_VarPut(table, same[i], &v, 0);
        ASSERT_GE(at, 0);
        // Head first, then cells 8, 9, ... in order.
        int32_t cell = i == 0 ? 3 : SCRIPT_VAR_HEADS + (int32_t)i - 1;
        // Cell and value offset convert both ways. Instructions store the offset, so it has to
        // lead back to exactly one cell.
        EXPECT_EQ(Script_VarCellValueOffset(cell), at);
        EXPECT_EQ(cell, Script_VarCellOfOffset(at));
        offsets.push_back(at);
        // 8 cells, then 39, then 70.
        int32_t want_capacity = i == 0 ? 8 : 8 + SCRIPT_VAR_GROWTH * (int32_t)((i - 1) / SCRIPT_VAR_GROWTH + 1);
        // Name 0 takes a head and leaves 8 cells. Name 1 needs cell 8 and grows the table to 39,
        // which lasts until name 31 in cell 38. Name 32 needs cell 39 and brings 70.
        EXPECT_EQ(want_capacity, T()->capacity) << i;
        const char *why = nullptr;
        ASSERT_EQ(1, Script_VarCheck(table, &why)) << why;
    }
    for (size_t i = 0; i < same.size(); i++) {
        Heap_Lock(table);
        // -2 is neither a cell nor the answer for an absent name, so it shows whether the find
        // wrote to last at all. On a hit last is the found cell itself.
        int32_t last = -2;
        int32_t cell = Script_VarFind(T(), same[i], &last);
        EXPECT_EQ(cell, last);
        EXPECT_EQ(offsets[i], Script_VarCellValueOffset(cell));
        // Offsets noted before the growths still lead to the right values, which is what lets
        // finished code keep them as slots.
        EXPECT_EQ((int32_t)i, Script_VarValue(table, offsets[i])->integer);
        Heap_Unlock(table);
        // Declaring a present name answers its offset and keeps its value.
        EXPECT_EQ(offsets[i], Script_VarDeclare(table, same[i]));
    }
    Heap_Lock(table);
    int32_t last = -2;
    EXPECT_EQ(-1, Script_VarFind(T(), Name("absent"), &last));
    Heap_Unlock(table);
    Script_VarFree(table);
}

// When a name is absent, the find also reports where its chain ends, so an insertion knows which
// cell to link the new one to. The test looks at an empty bucket first and then at one with a
// single name.
TEST_F(ScriptVariableTableTest, FindReportsTheChainEnd)
{
    HeapHandle table = Script_VarNew(10);
    Atom a = Name("alpha");
    Heap_Lock(table);
    // Starts as 0, a valid cell number, so the -1 expected below must have been written by the
    // call.
    int32_t last = 0;
    EXPECT_EQ(-1, Script_VarFind(static_cast<ScriptVariableTable *>(table->block), a, &last));
    EXPECT_EQ(-1, last);  // empty head
    Heap_Unlock(table);
    ASSERT_GE(Script_VarDeclare(table, a), 0);
    Atom b = nullptr;
    // Looks for another name in the bucket of "alpha", so that the find meets an occupied head
    // that does not match.
    for (int i = 0; !b; i++) {
        Atom c = Name("b" + std::to_string(i));
        if (Script_VarBucket(c) == Script_VarBucket(a))
            b = c;
    }
    Heap_Lock(table);
    EXPECT_EQ(-1, Script_VarFind(static_cast<ScriptVariableTable *>(table->block), b, &last));
    // Head cells are numbered like their buckets, so the single cell of this chain is the bucket
    // number.
    EXPECT_EQ(Script_VarBucket(a), last);
    Heap_Unlock(table);
    Script_VarFree(table);
}

// Deleted cells: a declare or put revives them in place; a put on a live
// cell keeps its attributes; values are copies holding their references.
TEST_F(ScriptVariableTableTest, PutDeclareAndRevival)
{
    HeapHandle table = Script_VarNew(SCRIPT_VAR_HEADS);
    Atom a = Name("a"), b = Name("b");
    ScriptString s = Script_NewString("held", 4);
    ScriptValue sv = Script_StringValue(s);
    // Starts the cell as a read-only string. The steps below then change its type and attributes
    // one after another.
    int32_t at = Script_VarPut(table, a, &sv, SCRIPT_ATTR_READ_ONLY);
    ASSERT_GE(at, 0);
    Script_ReleaseString(s, -1);  // the table's copy keeps it
    Heap_Lock(table);
    EXPECT_EQ("held", Text(Script_VarValue(table, at)->string));
    Heap_Unlock(table);
    ScriptValue two = Script_Int(2);
    // The steps share one cell and each begins with what the last one left, so their order
    // matters. Read-only survives the first put, the declare leaves it, the revival by declare
    // makes it permanent and undefined, and the revival by put makes it hidden with the value 2.
    struct Step {
        const char *what;
        int declare;            // else put of 2 with attributes
        uint32_t attributes;
        uint32_t mark_deleted;  // set before the step
        uint32_t want_attributes;
        int32_t want_type;
    } steps[] = {
        {"put on a live cell keeps attributes", 0, SCRIPT_ATTR_HIDDEN, 0, SCRIPT_ATTR_READ_ONLY, SCRIPT_INT},
        {"declare on a live cell changes nothing", 1, 0, 0, SCRIPT_ATTR_READ_ONLY, SCRIPT_INT},
        {"declare revives a deleted cell", 1, 0, 1, SCRIPT_ATTR_PERMANENT, SCRIPT_UNDEFINED},
        {"put revives with its attributes", 0, SCRIPT_ATTR_HIDDEN, 1, SCRIPT_ATTR_HIDDEN, SCRIPT_INT},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.mark_deleted) {
            Heap_Lock(table);
            // Replaces all the attributes and leaves the name and old value in the cell, so the
            // next step finds the name and takes the same place again.
            Script_VarCellAt(static_cast<ScriptVariableTable *>(table->block), at)->attributes = SCRIPT_ATTR_DELETED;
            Heap_Unlock(table);
        }
        int32_t got = s.declare ? Script_VarDeclare(table, a) : Script_VarPut(table, a, &two, s.attributes);
        // The offset is the same in every step. A revival that used a new cell would leave slots
        // in finished code pointing at the dead one.
        EXPECT_EQ(at, got);
        Heap_Lock(table);
        ScriptVariableCell *cell = Script_VarCellAt(static_cast<ScriptVariableTable *>(table->block), at);
        EXPECT_EQ(s.want_attributes, cell->attributes);
        EXPECT_EQ(s.want_type, cell->value.type);
        Heap_Unlock(table);
    }
    EXPECT_GE(Script_VarDeclare(table, b), 0);
    EXPECT_EQ(nullptr, Script_VarValue(table, 3));  // not a value offset
    // Has the form of a value offset but names cell 100, which this small table does not have, so
    // the answer is null and not a pointer past the block.
    EXPECT_EQ(nullptr, Script_VarValue(table, Script_VarCellValueOffset(100)));
    Script_VarFree(table);
}

// Reset keeps a block large enough for max(n + 8, 31) cells, else resizes
// it; either way only the cleared heads are left.
TEST_F(ScriptVariableTableTest, Reset)
{
    // The need is max(variables + 8, 31). 23 variables need 31 and fit, 24 need 32 and force a
    // resize, 10 need 31 and leave the table at 100, and 200 need 208.
    struct Case {
        int32_t capacity, fill, variables, want_capacity;
    } cases[] = {{8, 5, 0, 31}, {31, 20, 23, 31}, {31, 20, 24, 32}, {100, 60, 10, 100},
                 {40, 40, 200, 208}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " " << c.variables);
        HeapHandle table = Script_VarNew(c.capacity);
        ASSERT_NE(nullptr, table);
        ScriptString s = Script_NewString("v", 1);
        ScriptValue sv = Script_StringValue(s);
        // Up to 8 names in distinct buckets (no growth), then any.
        std::vector<Atom> fill;
        int used_buckets = 0;
        for (int i = 0; (int32_t)fill.size() < c.fill; i++) {
            Atom a = Name("r" + std::to_string(i));
            // One bit for each bucket. The first 8 names must all set a new bit, so they fill the
            // 8 heads before any overflow cell is used. With 40 names in 40 cells the table ends
            // exactly full, without growing.
            int bit = 1 << Script_VarBucket(a);
            if (fill.size() < (size_t)SCRIPT_VAR_HEADS && (used_buckets & bit))
                continue;
            used_buckets |= bit;
            fill.push_back(a);
        }
        for (Atom a : fill)
            ASSERT_GE(Script_VarPut(table, a, &sv, 0), 0);
        // Now only the copies in the cells hold the string, so a reset that dropped them without
        // releasing would leak it.
        Script_ReleaseString(s, -1);
        ASSERT_EQ(1, Script_VarReset(table, c.variables));
        // Read after the reset, which may have moved or replaced the block.
        auto *t = static_cast<ScriptVariableTable *>(table->block);
        EXPECT_EQ(c.want_capacity, t->capacity);
        // The heads count as used even when empty, so an empty table stands at 8 and the next
        // overflow cell is number 8.
        EXPECT_EQ(SCRIPT_VAR_HEADS, t->used);
        for (int32_t i = 0; i < SCRIPT_VAR_HEADS; i++) {
            EXPECT_EQ(nullptr, t->cells[i].name);
            EXPECT_EQ(0, t->cells[i].next);
        }
        const char *why = nullptr;
        EXPECT_EQ(1, Script_VarCheck(table, &why)) << why;
        // Usable again from the start.
        EXPECT_EQ(Script_VarCellValueOffset(Script_VarBucket(Name("r0"))), Script_VarDeclare(table, Name("r0")));
        Script_VarFree(table);
    }
}

// Memory failing at every allocation of a growth or a resize leaves the
// table sound and nothing leaked.
TEST_F(ScriptVariableTableTest, FailuresLeaveTheTableSound)
{
    HeapDebugMoveAll = 0;
    std::vector<Atom> atoms;
    // 80 names cannot fit in 8 heads, so the table has to grow several times and failures can
    // strike at each growth.
    for (int i = 0; i < 80; i++)
        atoms.push_back(Name("f" + std::to_string(i)));
    int failures = FailEachAllocation([&] {
        HeapHandle table = Script_VarNew(SCRIPT_VAR_HEADS);
        if (!table)
            return;
        for (Atom a : atoms)
            if (Script_VarDeclare(table, a) < 0)
                break;
        const char *why = nullptr;
        EXPECT_EQ(1, Script_VarCheck(table, &why)) << why;
        // Resetting for 300 variables needs 308 cells, more than 80 names can have grown the table
        // to, so it always allocates. A failed reset must leave a table that still passes the
        // check and can be freed.
        if (Script_VarReset(table, 300) == 0) {
            EXPECT_EQ(1, Script_VarCheck(table, &why)) << why;
        }
        Script_VarFree(table);
    });
    EXPECT_GT(failures, 0);
    // One cell over the maximum is refused by size alone, with no failing allocation involved.
    EXPECT_EQ(nullptr, Script_VarNew(SCRIPT_VAR_MAX_CELLS + 1));
}

}  // namespace
