// script_code.cpp: code blocks (script_code.h): their life cycle, the
// instruction arrays and labels the compiler fills, slot resolution and
// pairing hints, the compact form, and what function objects and the
// collector need of them.
//
// Invariants of a block record (a movable block, locked by every function
// here while it works on it):
//  1. Before CODE_COMPACT the instructions live in `instructions`; after it
//     in the `compact` block of `count` instructions and `instructions` is
//     empty. `count` is exact once CodeBlock_Optimize has run.
//  2. Every payload an instruction holds (string and atom references, an
//     object constant's host reference until CODE_ATTACHED) is released
//     exactly once, by Instr_Release, when the instruction is dropped.
//  3. Label values are (array id << 24) + index; no index reaches 2^24
//     because no array reaches CODE_MAX_INSTRUCTIONS.
#include "engine/script/script_code.h"

#include <cassert>
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_strings.h"
#include "engine/script/script_variables.h"

// Instructions are gathered in growing paged arrays and turned into a finished block whose jumps
// hold plain indexes and whose local names hold cell offsets. Side arrays are spliced together by
// CodeArray_Append, and CodeBlock_ResolveLabels must run before CodeBlock_Flatten, because it
// translates jumps only while the instructions are still paged. Passes over the code use a
// CodeCursor, which works on the paged and the compact form alike and keeps the record locked from
// CodeBlock_BeginScan to CodeBlock_EndScan. Blocks are reference counted and hold one reference on
// each nested block, so freeing, attaching, marking and checking all recurse through the nested
// list.
int32_t CodeInstructionLimit = CODE_MAX_INSTRUCTIONS;

// Keeps the low 24 bits of a label value. Index 5 of array 3 is stored as 50331653; the mask gives
// back 5 and LabelArray gives 3.
constexpr int32_t LABEL_INDEX_MASK = (1 << CODE_LABEL_ARRAY_SHIFT) - 1;

// The pointer holds only while the block is locked or until something allocates, since the heap
// may move an unlocked block.
static CodeBlock *RecordOf(HeapHandle block)
{
    return static_cast<CodeBlock *>(block->block);
}

// Frees an array's pages and page table; the array stays usable (empty).
static void FreePages(HandleArray *pages)
{
    if (pages->table) {
        HandleArray_FreeAll(pages);
        Heap_Free(pages->table);
    }
    pages->table = nullptr;
    pages->capacity = 0;
    pages->used = 0;
}

// Releases every instruction of a Pow2Array and empties it.
static void ReleaseArray(Pow2Array *array, int attached)
{
    ArrayCursor cursor;
    int32_t n = Pow2Array_CursorBegin(array, 0, &cursor);
    for (int32_t i = 0; i < n; i++)
        Instr_Release(static_cast<ScriptInstr *>(Pow2Array_CursorSeek(array, i, &cursor)), attached);
    // The cursor has a page locked only if it reached one, so an empty array leaves nothing to
    // unlock.
    if (cursor.page)
        Heap_Unlock(cursor.page);
    FreePages(&array->pages);
    array->count = 0;
}

// Releases a list of counted atoms and frees the list.
static void ReleaseAtomList(ScriptWordList *list)
{
    if (!list->pool)
        return;
    for (int32_t id = list->first; id; id = Script_WordListNext(list, id))
        Atom_AddRef(reinterpret_cast<Atom>(Script_WordListGet(list, id)), -1);
    Script_WordListFree(list);
}

// Answers a block with one reference, owned by the caller, or null when memory runs out. The block
// takes its own reference on the source, so the caller keeps the one it had.
HeapHandle CodeBlock_New(ListPool *pool, ScriptString source, int32_t kind, uint32_t flags)
{
    HeapHandle block = Heap_AllocHandle(sizeof(CodeBlock), 1);
    if (!block)
        return nullptr;
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    // Only the bits a caller may choose get through; state bits such as CODE_COMPACT or
    // CODE_ATTACHED cannot be preset, as they would promise a form the new record does not have.
    b->flags = flags & CODE_CALLER_FLAGS;
    b->kind = kind;
    Script_WordListInit(&b->parameters, pool);
    Script_WordListInit(&b->variables, pool);
    Script_WordListInit(&b->nested, pool);
    b->refs = 1;
    int ok = Pow2Array_Init(&b->instructions, sizeof(ScriptInstr));
    // The second init runs even when the first has failed, so that the failure path finds both
    // page tables initialised when it frees them.
    ok = PagedArray_Init(&b->labels, sizeof(int32_t)) && ok;
    if (!ok) {
        FreePages(&b->instructions.pages);
        FreePages(&b->labels.pages);
        Heap_Unlock(block);
        Heap_FreeHandleAndBlock(block);
        return nullptr;
    }
    if (source) {
        // Script_ReleaseString takes a signed delta: +1 adds a reference here and CodeBlock_Free
        // gives it back with -1. This comes after the last failure exit, so that path has no
        // source to release.
        Script_ReleaseString(source, 1);
        b->source = source;
        // By default the text covers the whole source.
        b->source_length = Script_StringLength(source);
    }
    Heap_Unlock(block);
    return block;
}

// Adds a signed delta and answers the new count. At 0 or below the block is already gone when this
// returns, so the handle must not be used again; a null block answers 0.
int32_t CodeBlock_AddRef(HeapHandle block, int32_t delta)
{
    if (!block)
        return 0;
    // The count is changed through the unlocked record, which is sound because nothing allocates
    // between reading the pointer and writing through it.
    int32_t refs = RecordOf(block)->refs += delta;
    if (refs <= 0)
        CodeBlock_Free(block);
    return refs;
}

// Frees whatever the count says; ordinary owners go through CodeBlock_AddRef instead. It copes
// with a block at any stage, paged or compact, with or without labels.
void CodeBlock_Free(HeapHandle block)
{
    if (!block)
        return;
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    // Read once for all instructions: after attaching, the host references of the object constants
    // have already been dropped, and dropping them again would unbalance the objects' counts.
    int attached = (b->flags & CODE_ATTACHED) != 0;
    if (b->name)
        Atom_AddRef(b->name, -1);
    b->name = nullptr;
    ReleaseAtomList(&b->parameters);
    ReleaseAtomList(&b->variables);
    if (b->nested.pool) {
        // Drops the one reference each entry holds. A nested block still held elsewhere, for
        // example by a closure, outlives its parent.
        for (int32_t id = b->nested.first; id; id = Script_WordListNext(&b->nested, id))
            CodeBlock_AddRef(reinterpret_cast<HeapHandle>(Script_WordListGet(&b->nested, id)), -1);
        Script_WordListFree(&b->nested);
    }
    if (b->flags & CODE_COMPACT) {
        ScriptInstr *in = static_cast<ScriptInstr *>(Heap_Lock(b->compact));
        for (int32_t i = 0; i < b->count; i++)
            Instr_Release(&in[i], attached);
        Heap_Unlock(b->compact);
        Heap_FreeHandleAndBlock(b->compact);
        b->compact = nullptr;
    }
    // After compaction this array is empty, so the instructions released from the compact block
    // above are not released a second time.
    ReleaseArray(&b->instructions, attached);
    FreePages(&b->labels.pages);
    if (b->source)
        Script_ReleaseString(b->source, -1);
    b->source = nullptr;
    Heap_Unlock(block);
    Heap_FreeHandleAndBlock(block);
}

// Clears each payload after releasing it, so a second call on the same instruction does nothing.
// An SC_FUNCTION instruction falls to the default case: its block's reference belongs to the
// nested list, not to the instruction.
void Instr_Release(ScriptInstr *instr, int attached)
{
    switch (instr->code) {
    case SC_STRING:
    case SC_STRING2:
        if (instr->string)
            Script_ReleaseString(instr->string, -1);
        instr->string = nullptr;
        break;
    case SC_OBJECT:
        // While the block is unattached the constant keeps its object alive through a host
        // reference. Once attached, the collector keeps it alive through CodeBlock_MarkObjects and
        // there is no reference left to drop.
        if (!attached && instr->engine && instr->op3)
            Script_RefObject(instr->engine, instr->op3, -1);
        instr->engine = nullptr;
        instr->op3 = 0;
        break;
    case SC_DOTID:
    case SC_ID:
    case SC_LEFTID:
    case SC_CATCH:
    case SC_VAR:
        if (instr->atom)
            Atom_AddRef(instr->atom, -1);
        instr->atom = nullptr;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- arrays

int32_t CodeBlock_Push(Pow2Array *array, const ScriptInstr *instr)
{
    // The copy is made first because instr may point into a heap page that moves when the push
    // allocates.
    ScriptInstr copy = *instr;
    int32_t index = -1;
    // Stopping one short of the limit leaves room for a label at the end of the array. With a
    // limit of 8 the array holds at most 7 instructions, indexes 0 to 6, and an end label of 7 is
    // still below the limit.
    if (array->count < CodeInstructionLimit - 1)
        index = Pow2Array_Push(array, &copy);
    if (index < 0)
        Instr_Release(&copy, 0);
    return index;
}

// Answers null for an empty array. Slots are 1 << shift bytes wide, so the shifted index is the
// byte offset of the last one.
ScriptInstr *CodeBlock_Last(Pow2Array *array)
{
    if (array->count <= 0)
        return nullptr;
    uint32_t offset = (uint32_t)(array->count - 1) << array->shift;
    HeapHandle page;
    ScriptInstr *last = static_cast<ScriptInstr *>(HandleArray_Lock(&array->pages, offset, &page));
    // The page stays put until the next allocation: the pointer is valid
    // until the next push, as the interface says.
    Heap_Unlock(page);
    return last;
}

// Releases the payload of the last instruction before dropping it; does nothing on an empty array.
void CodeBlock_Pop(Pow2Array *array)
{
    if (array->count <= 0)
        return;
    Instr_Release(CodeBlock_Last(array), 0);
    int32_t index = --array->count;
    uint32_t offset = (uint32_t)index << array->shift;
    // An offset on a page boundary means the removed instruction was the first of its page, so
    // that page is now empty and is returned. Otherwise earlier instructions still live in it.
    if ((offset & (HEAP_PAGE_SIZE - 1)) == 0)
        HandleArray_FreePage(&array->pages, offset);
}

// Turns the value read just emitted into a reference by rewriting the last instruction in place,
// so that it can be assigned to. Answers the resulting code, or -1 for an empty array or, when
// strict, for an expression that is not a reference. Without strict, any other last code is
// answered unchanged.
int32_t Instr_MakeReference(Pow2Array *array, int strict)
{
    ScriptInstr *last = CodeBlock_Last(array);
    if (!last)
        return -1;
    // An instruction that ends a branch is left alone: rewriting it would change one branch's
    // result while the other still yields a value. The mark sits in op3 for SC_DOT but in op1 for
    // SC_ID.
    if (last->code == SC_DOT && !(last->op3 & CODE_OP_BRANCH_END))
        last->code = SC_PROPREF;
    else if (last->code == SC_ID && !(last->op1 & CODE_OP_BRANCH_END))
        last->code = SC_LEFTID;
    if (strict && last->code != SC_PROPREF && last->code != SC_LEFTID)
        return -1;
    return last->code;
}

// ---------------------------------------------------------------- labels

int32_t CodeBlock_NewLabel(HeapHandle block)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    int32_t label = -1;
    int32_t unset = CODE_LABEL_UNSET;
    if (b->labels.count < CodeInstructionLimit)
        label = PagedArray_Push(&b->labels, &unset);
    Heap_Unlock(block);
    return label;
}

// A label number outside the table is ignored, so the -1 of a failed CodeBlock_NewLabel may be
// passed on without harm.
void CodeBlock_SetLabel(HeapHandle block, int32_t label, int32_t value)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    ArrayCursor cursor;
    if (label >= 0 && label < b->labels.count && PagedArray_CursorBegin(&b->labels, label, &cursor)) {
        memcpy(cursor.address, &value, sizeof value);
        Heap_Unlock(cursor.page);
    }
    Heap_Unlock(block);
}

// The value of a label through a cursor on the table (-1 for a number
// outside it).
static int32_t LabelValue(PagedArray *labels, ArrayCursor *cursor, intptr_t label)
{
    if (label < 0 || label >= labels->count)
        return -1;
    int32_t value;
    memcpy(&value, PagedArray_CursorSeek(labels, (int32_t)label, cursor), sizeof value);
    return value;
}

// The array id of a set label value (ids 128 to 255 make it negative).
static int32_t LabelArray(int32_t value)
{
    // The unsigned shift matters for high ids: array 200 at index 0 is stored as -939524096, which
    // shifts back to 200, where a signed shift would give -56.
    return (int32_t)((uint32_t)value >> CODE_LABEL_ARRAY_SHIFT);
}

// An unset label stays -1; a set one becomes its index (array 0's).
static int32_t LabelTarget(int32_t value)
{
    // Jumps are resolved against array 0 only, so every side array must have been spliced in by
    // CodeArray_Append first. A label still naming another array would yield an index into the
    // wrong code.
    assert(value == CODE_LABEL_UNSET || LabelArray(value) == 0);
    return value == CODE_LABEL_UNSET ? -1 : (value & LABEL_INDEX_MASK);
}

// Replaces the label numbers in jump operands by instruction indexes, then drops the table. A
// second call leaves the jumps alone because the table is gone; translating again would read
// finished indexes as label numbers.
void CodeBlock_ResolveLabels(HeapHandle block)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    if (!(b->flags & CODE_COMPACT) && b->labels.pages.table) {
        // The label cursor starts empty, since a block may have no jumps at all; its page is
        // unlocked below only if a lookup locked one.
        ArrayCursor code, labels = {};
        int32_t n = Pow2Array_CursorBegin(&b->instructions, 0, &code);
        for (int32_t i = 0; i < n; i++) {
            ScriptInstr *in = static_cast<ScriptInstr *>(Pow2Array_CursorSeek(&b->instructions, i, &code));
            switch (in->code) {
            case SC_JMP:
            case SC_JT:
            case SC_JF:
            case SC_GETPROP:
                in->op1 = LabelTarget(LabelValue(&b->labels, &labels, in->op1));
                break;
            case SC_CASE:
            case SC_AND:
            case SC_OR:
            case SC_QUESTION:
            case SC_COLON:
                in->op1 = LabelTarget(LabelValue(&b->labels, &labels, in->op1));
                // These codes get op2 cleared as well, so nothing from the compile stage stays in
                // it.
                in->op2 = 0;
                break;
            case SC_TRY:
                // A negative operand of SC_TRY is no label number and stays as it is; each of the
                // two is tested on its own.
                if (in->op1 >= 0)
                    in->op1 = LabelTarget(LabelValue(&b->labels, &labels, in->op1));
                if (in->op2 >= 0)
                    in->op2 = LabelTarget(LabelValue(&b->labels, &labels, in->op2));
                break;
            default:
                break;
            }
        }
        if (code.page)
            Heap_Unlock(code.page);
        if (labels.page)
            Heap_Unlock(labels.page);
    }
    FreePages(&b->labels.pages);
    b->labels.count = 0;
    Heap_Unlock(block);
}

// Moves all instructions of source to the end of destination, empties source and shifts the labels
// that pointed into it. Answers the destination's new count, or a negative value on failure. After
// a failure the source is still emptied, the instructions already moved stay in destination, and
// the labels are not adjusted.
int32_t CodeArray_Append(HeapHandle block, Pow2Array *destination, int32_t destination_id,
                         Pow2Array *source, int32_t source_id, int32_t first_label,
                         int32_t end_label)
{
    assert(source_id > 0 && source_id <= CODE_MAX_ARRAY_ID);
    // The two ids must differ, because labels are recognised as the source's by id alone.
    assert(destination_id >= 0 && destination_id <= CODE_MAX_ARRAY_ID && destination_id != source_id);
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    int32_t position = destination->count;
    int32_t result = position;
    ArrayCursor cursor;
    int32_t n = Pow2Array_CursorBegin(source, 0, &cursor);
    for (int32_t i = 0; i < n; i++) {
        ScriptInstr *in = static_cast<ScriptInstr *>(Pow2Array_CursorSeek(source, i, &cursor));
        // Once a push has failed, the rest of the source is released instead of moved, so no
        // payload leaks when the pages are freed below.
        if (result < 0) {
            Instr_Release(in, 0);
            continue;
        }
        // The source page stays locked by the cursor while the push allocates.
        result = CodeBlock_Push(destination, in);
        if (result >= 0)
            result = destination->count;
        // The payload now has another owner; wiping the old slot keeps it from being released
        // twice.
        memset(in, 0, sizeof *in);  // taken over (or released by the push)
    }
    if (cursor.page)
        Heap_Unlock(cursor.page);
    FreePages(&source->pages);
    source->count = 0;
    if (result >= 0) {
        if (first_label < 0)
            first_label = 0;
        // Clamping lets a caller pass a wide range; only labels carrying the source id are changed
        // in it.
        if (end_label > b->labels.count)
            end_label = b->labels.count;
        ArrayCursor labels;
        if (first_label < end_label && PagedArray_CursorBegin(&b->labels, first_label, &labels)) {
            for (int32_t l = first_label; l < end_label; l++) {
                int32_t *value = static_cast<int32_t *>(PagedArray_CursorSeek(&b->labels, l, &labels));
                // The unset test has to come first: the bits of -1 would read as array 255.
                if (*value != CODE_LABEL_UNSET && LabelArray(*value) == source_id)
                    *value = CodeBlock_LabelValue(destination_id, position + (*value & LABEL_INDEX_MASK));
            }
            Heap_Unlock(labels.page);
        }
        result = destination->count;
    }
    Heap_Unlock(block);
    return result;
}

// ---------------------------------------------------------------- scanning

int32_t CodeBlock_BeginScan(HeapHandle block, CodeCursor *cursor)
{
    cursor->block = block;
    cursor->array = ArrayCursor{0, 0, nullptr, nullptr};
    cursor->compact = nullptr;
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    if (b->flags & CODE_COMPACT) {
        cursor->compact = static_cast<ScriptInstr *>(Heap_Lock(b->compact));
        return b->count;
    }
    return Pow2Array_CursorBegin(&b->instructions, 0, &cursor->array);
}

// For the paged form only: after compaction the instruction array is empty. Seeking may move the
// cursor to another page, so a pointer from an earlier call should not be kept.
ScriptInstr *CodeBlock_GetPaged(CodeCursor *cursor, int32_t i)
{
    return static_cast<ScriptInstr *>(
        Pow2Array_CursorSeek(&RecordOf(cursor->block)->instructions, i, &cursor->array));
}

// Unlocks in the reverse order of locking, the record last, since the compact handle is read from
// it. Clearing the block makes a second call do nothing.
void CodeBlock_EndScan(CodeCursor *cursor)
{
    if (!cursor->block)
        return;
    CodeBlock *b = RecordOf(cursor->block);
    if (cursor->compact)
        Heap_Unlock(b->compact);
    else if (cursor->array.page)
        Heap_Unlock(cursor->array.page);
    Heap_Unlock(cursor->block);
    cursor->block = nullptr;
    cursor->compact = nullptr;
    cursor->array.page = nullptr;
}

// ---------------------------------------------------------------- finishing

// Declares atom in the name table unless held, its value the next ordinal.
static int DeclareName(HeapHandle table, Atom atom, int32_t *ordinal)
{
    Heap_Lock(table);
    int32_t cell = Script_VarFind(static_cast<ScriptVariableTable *>(table->block), atom, nullptr);
    Heap_Unlock(table);
    if (cell >= 0)
        return 1;
    ScriptValue value = Script_Int(*ordinal);
    if (Script_VarPut(table, atom, &value, SCRIPT_ATTR_PERMANENT) < 0)
        return 0;
    (*ordinal)++;
    return 1;
}

// The name table of a locked record (CodeBlock_NameTable).
static HeapHandle BuildNameTable(CodeBlock *b)
{
    // Room for each name as if none repeated, plus one cell for "arguments" and the list heads.
    // The sum is taken in 64 bits so that large lists cannot overflow before the limit test.
    int64_t capacity = (int64_t)b->parameters.count + b->variables.count + b->nested.count + 1 +
                       SCRIPT_VAR_HEADS;
    if (capacity > SCRIPT_VAR_MAX_CELLS)
        return nullptr;
    HeapHandle table = Script_VarNew((int32_t)capacity);
    Atom arguments = Atom_Intern("arguments", 9, 0);
    int ok = table && arguments;
    int32_t ordinal = 0;
    for (int32_t id = b->parameters.first; ok && id; id = Script_WordListNext(&b->parameters, id))
        ok = DeclareName(table, reinterpret_cast<Atom>(Script_WordListGet(&b->parameters, id)), &ordinal);
    ok = ok && DeclareName(table, arguments, &ordinal);
    for (int32_t id = b->variables.first; ok && id; id = Script_WordListNext(&b->variables, id))
        ok = DeclareName(table, reinterpret_cast<Atom>(Script_WordListGet(&b->variables, id)), &ordinal);
    for (int32_t id = b->nested.first; ok && id; id = Script_WordListNext(&b->nested, id)) {
        HeapHandle nested = reinterpret_cast<HeapHandle>(Script_WordListGet(&b->nested, id));
        const CodeBlock *n = RecordOf(nested);
        // Only declared functions bind their name in the enclosing scope; a function expression's
        // name is not added. The nested record is not locked, so its name is read before
        // DeclareName can allocate and move it.
        if (n->kind == CODE_KIND_FUNCTION && n->name)
            ok = DeclareName(table, n->name, &ordinal);
    }
    // Drops the reference taken by Atom_Intern, on success and on failure alike.
    if (arguments)
        Atom_AddRef(arguments, -1);
    if (!ok) {
        Script_VarFree(table);
        return nullptr;
    }
    return table;
}

// The caller owns the table and gets null if it would be too large or memory runs out.
HeapHandle CodeBlock_NameTable(HeapHandle block)
{
    Heap_Lock(block);
    HeapHandle table = BuildNameTable(RecordOf(block));
    Heap_Unlock(block);
    return table;
}

// Operators that can carry hints about their operands and about a conditional jump right after
// them.
static bool IsPairable(int32_t code)
{
    switch (code) {
    case SC_NE: case SC_STRICT_NE: case SC_MOD: case SC_BITAND: case SC_MUL: case SC_COMMA:
    case SC_DIV: case SC_LESS: case SC_SHL: case SC_LESS_EQ: case SC_EQ: case SC_STRICT_EQ:
    case SC_GREATER: case SC_GREATER_EQ: case SC_SHR: case SC_USHR: case SC_BITXOR:
    case SC_BITOR: case SC_SUB:
        return true;
    default:
        return false;
    }
}

static bool IsIncDec(int32_t code)
{
    return code == SC_PREINC || code == SC_PREDEC || code == SC_POSTINC || code == SC_POSTDEC;
}

// States of the backward pairing walk.
enum : int32_t {
    PAIR_NONE = 0,
    PAIR_OPERATOR = 1,    // a pairable operator follows
    PAIR_SECOND = 2,      // its second operand follows
    PAIR_INCDEC = 3,      // ++ or -- follows
    PAIR_TEST = 4,        // SC_JT or SC_JF follows
    PAIR_JUMP = 5,        // SC_JMP follows
};

// Sets the hint bits of one instruction from the state of what follows it
// and answers the state for the instruction before it.
static int32_t Pair(ScriptInstr *in, int32_t state)
{
    int32_t code = in->code;
    if (code == SC_JT || code == SC_JF)
        return PAIR_TEST;
    if (code == SC_JMP)
        return PAIR_JUMP;
    if (IsPairable(code)) {
        in->op1 &= ~CODE_OP_TESTED;
        if (state == PAIR_TEST)
            in->op1 |= CODE_OP_TESTED;
        return PAIR_OPERATOR;
    }
    if (IsIncDec(code)) {
        in->op1 &= ~CODE_OP_UNUSED;
        // With a jump right behind it, the result of the increment is not used, as at the end of a
        // loop body.
        if (state == PAIR_JUMP)
            in->op1 |= CODE_OP_UNUSED;
        return PAIR_INCDEC;
    }
    // A constant gets no hint itself but can stand as the second operand, so in a < 1 the name a
    // is still marked CODE_OP_FIRST.
    if (code >= SC_NAN && code <= SC_STRING)
        return state == PAIR_OPERATOR ? PAIR_SECOND : PAIR_NONE;
    if (code == SC_ID) {
        in->op1 &= ~(CODE_OP_SECOND | CODE_OP_FIRST);
        if (state == PAIR_OPERATOR) {
            in->op1 |= CODE_OP_SECOND;
            return PAIR_SECOND;
        }
        if (state == PAIR_SECOND)
            in->op1 |= CODE_OP_FIRST;
        return PAIR_NONE;
    }
    if (code == SC_LEFTID) {
        in->op1 &= ~CODE_OP_IN_PLACE;
        // The reference goes straight into ++ or --, so the pair can work on the variable in
        // place.
        if (state == PAIR_INCDEC)
            in->op1 |= CODE_OP_IN_PLACE;
    }
    return PAIR_NONE;
}

// Resolves local names to cell offsets, sets the pairing hints and marks the block finished.
// Answers 0 only when the name table cannot be built; the block is then unchanged. It may run
// again, as flags and offsets are written afresh each time.
int CodeBlock_Optimize(HeapHandle block)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    HeapHandle names = nullptr;
    bool function = b->kind == CODE_KIND_FUNCTION || b->kind == CODE_KIND_EXPRESSION;
    // Inside with or catch a name may mean something other than the function's local, so such
    // functions keep lookup by name. Other kinds of block get no slots either.
    if (function && !(b->flags & (CODE_HAS_WITH | CODE_HAS_CATCH))) {
        names = BuildNameTable(b);
        if (!names) {
            Heap_Unlock(block);
            return 0;
        }
        Heap_Lock(names);
    }
    CodeCursor cursor;
    int32_t n = CodeBlock_BeginScan(block, &cursor);
    for (int32_t i = 0; i < n; i++) {
        ScriptInstr *in = CodeBlock_Get(&cursor, i);
        if (in->code != SC_ID && in->code != SC_LEFTID)
            continue;
        int32_t cell = names ? Script_VarFind(static_cast<ScriptVariableTable *>(names->block), in->atom, nullptr) : -1;
        if (cell >= 0) {
            // Flag and offset are set as a pair, which CodeBlock_Check verifies: a slot has an
            // offset of 0 or more, any other name -1. The offset is relative to the table, so it
            // remains usable after this table is freed.
            in->op1 |= CODE_OP_SLOT;
            in->op3 = Script_VarCellValueOffset(cell);
        } else {
            in->op1 &= ~CODE_OP_SLOT;
            in->op3 = -1;
        }
    }
    int32_t state = PAIR_NONE;
    for (int32_t i = n - 1; i >= 0; i--)
        state = Pair(CodeBlock_Get(&cursor, i), state);
    CodeBlock_EndScan(&cursor);
    if (names) {
        Heap_Unlock(names);
        Script_VarFree(names);
    }
    b = RecordOf(block);
    b->count = n;
    b->flags |= CODE_FINISHED;
    Heap_Unlock(block);
    return 1;
}

// Moves the instructions into one contiguous block when there are between 1 and CODE_COMPACT_MAX
// of them. If there are more, or the allocation fails, the block stays paged and is finished all
// the same, so there is no error to report.
void CodeBlock_Flatten(HeapHandle block)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    b->flags |= CODE_FINISHED;
    if (b->flags & CODE_COMPACT) {
        Heap_Unlock(block);
        return;
    }
    int32_t n = b->instructions.count;
    b->count = n;
    HeapHandle compact = nullptr;
    if (n > 0 && n <= CODE_COMPACT_MAX)
        compact = Heap_AllocHandle((int64_t)n * (int64_t)sizeof(ScriptInstr), 0);
    if (compact) {
        // The record has stayed locked through the allocation, so b and its page table are still
        // where they were.
        ScriptInstr *to = static_cast<ScriptInstr *>(Heap_Lock(compact));
        ArrayCursor cursor;
        Pow2Array_CursorBegin(&b->instructions, 0, &cursor);
        for (int32_t i = 0; i < n; i++)
            memcpy(&to[i], Pow2Array_CursorSeek(&b->instructions, i, &cursor), sizeof(ScriptInstr));
        if (cursor.page)
            Heap_Unlock(cursor.page);
        Heap_Unlock(compact);
        // The payloads moved with the copies: the pages go without releasing them.
        FreePages(&b->instructions.pages);
        // Emptied by hand because FreePages resets only the pages; a leftover count would make the
        // compact form fail its check.
        b->instructions.count = 0;
        b->compact = compact;
        b->flags |= CODE_COMPACT;
    }
    Heap_Unlock(block);
}

// ---------------------------------------------------------------- function objects and the collector

// Nested blocks are all in place before a block is first attached, so an
// attached block's whole tree is attached: each closure made over it later
// costs nothing here.
void CodeBlock_Attach(HeapHandle block)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    if (b->flags & CODE_ATTACHED) {
        Heap_Unlock(block);
        return;
    }
    // Set before the references are dropped and tested on entry, so each host reference is given
    // up once however many closures are made over the block.
    b->flags |= CODE_ATTACHED;
    CodeCursor cursor;
    int32_t n = CodeBlock_BeginScan(block, &cursor);
    for (int32_t i = 0; i < n; i++) {
        ScriptInstr *in = CodeBlock_Get(&cursor, i);
        if (in->code == SC_OBJECT && in->engine && in->op3) {
            // Lets the marking pass skip scanning the instructions of blocks without object
            // constants.
            b->flags |= CODE_HAS_OBJECTS;
            Script_RefObject(in->engine, in->op3, -1);
        }
    }
    CodeBlock_EndScan(&cursor);
    for (int32_t id = b->nested.first; id; id = Script_WordListNext(&b->nested, id))
        CodeBlock_Attach(reinterpret_cast<HeapHandle>(Script_WordListGet(&b->nested, id)));
    Heap_Unlock(block);
}

// Marks the constants of the whole tree. Nested blocks are visited even when this one has no
// objects, because the flag speaks only for a block's own instructions.
void CodeBlock_MarkObjects(ScriptEngine *engine, HeapHandle block)
{
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    if (b->flags & CODE_HAS_OBJECTS) {
        CodeCursor cursor;
        int32_t n = CodeBlock_BeginScan(block, &cursor);
        for (int32_t i = 0; i < n; i++) {
            ScriptInstr *in = CodeBlock_Get(&cursor, i);
            if (in->code == SC_OBJECT && in->op3)
                Script_MarkObject(engine, in->op3);
        }
        CodeBlock_EndScan(&cursor);
    }
    for (int32_t id = b->nested.first; id; id = Script_WordListNext(&b->nested, id))
        CodeBlock_MarkObjects(engine, reinterpret_cast<HeapHandle>(Script_WordListGet(&b->nested, id)));
    Heap_Unlock(block);
}

// ---------------------------------------------------------------- source text

ScriptString Function_SourceText(HeapHandle block)
{
    ScriptString s = Script_NewString("", 0);
    if (!s)
        return nullptr;
    Heap_Lock(block);
    CodeBlock *b = RecordOf(block);
    ScriptStringBuilder builder;
    Script_BuildBegin(s, &builder);
    int ok = Script_BuildAppendText(s, &builder, "function ");
    if (ok && b->name)
        ok = Script_BuildAppendAtom(s, &builder, b->name);
    else if (ok)
        ok = Script_BuildAppendText(s, &builder, "anonymous");
    ok = ok && Script_BuildAppendChar(s, &builder, '(');
    for (int32_t id = b->parameters.first; ok && id; id = Script_WordListNext(&b->parameters, id)) {
        if (id != b->parameters.first)
            ok = Script_BuildAppendChar(s, &builder, ',');
        ok = ok && Script_BuildAppendAtom(s, &builder, reinterpret_cast<Atom>(Script_WordListGet(&b->parameters, id)));
    }
    ok = ok && Script_BuildAppendText(s, &builder, ") {");
    if (ok && b->source && !(b->flags & CODE_NO_SOURCE)) {
        // The body's bytes, clamped to the source in case the offsets are off.
        int64_t length = Script_StringLength(b->source);
        // The sum is taken in 64 bits, so it cannot overflow. In a source of 100 bytes, offset 90
        // with length 20 copies 10 bytes, and offset 120 copies none.
        int64_t start = b->source_offset < 0 ? 0 : b->source_offset;
        int64_t end = start + (b->source_length < 0 ? 0 : b->source_length);
        if (start > length)
            start = length;
        if (end > length)
            end = length;
        // Room is reserved before the source is locked, so the copy below has nothing left that
        // can fail.
        ok = Script_ReserveString(s, &builder, end - start);
        if (ok) {
            Heap_Lock(b->source);
            Script_BuildAppendBytes(&builder, Script_StringBytes(b->source) + start, (int32_t)(end - start));
            Heap_Unlock(b->source);
        }
    }
    ok = ok && Script_BuildAppendChar(s, &builder, '}');
    // Ends the builder on failure too, before the string is released.
    Script_BuildEnd(s, &builder);
    Heap_Unlock(block);
    if (!ok) {
        Script_ReleaseString(s, -1);
        return nullptr;
    }
    return s;
}

// ---------------------------------------------------------------- checking

// Codes that are instructions; the others are scanner tokens and grammar
// symbols, which never reach a finished block.
static bool IsInstruction(int32_t code)
{
    switch (code) {
    case SC_DELAY: case SC_NATIVE_FUNCTION: case SC_SCRIPT_FUNCTION: case SC_RSRV: case SC_OP:
    case SC_LINE: case SC_KW_BREAK: case SC_KW_CONTINUE: case SC_KW_DEFAULT: case SC_KW_DO:
    case SC_KW_ELSE: case SC_KW_FALSE: case SC_KW_IF: case SC_KW_NULL: case SC_KW_SWITCH:
    case SC_KW_TRUE: case SC_KW_UNDEFINED: case SC_KW_WHILE: case SC_LPAREN: case SC_RPAREN:
    case SC_BLOCK_COMMENT: case SC_LINE_COMMENT: case SC_SEMICOLON: case SC_HTML_COMMENT:
    case SC_LBRACKET: case SC_RBRACKET: case SC_LBRACE: case SC_RBRACE: case SC_GROUP_OPEN:
    case SC_CALL_OPEN: case SC_ARRAY_OPEN: case SC_INDEX_OPEN: case SC_INDEX_OPEN3:
    case SC_BRACE_AFTER: case SC_NONTERM:
        return false;
    default:
        return code >= 0 && code < SCRIPT_CODE_COUNT && !(code >= SC_ST && code <= SC_DC);
    }
}

// The reason an instruction is unsound in a block of n instructions, or null.
static const char *CheckInstr(const ScriptInstr *in, int32_t n, bool finished)
{
    if (!IsInstruction(in->code))
        return "a code that is no instruction";
    switch (in->code) {
    case SC_STRING:
    case SC_STRING2:
        return in->string ? nullptr : "string constant without its string";
    case SC_OBJECT:
        return in->engine && in->op3 ? nullptr : "object constant without its object";
    case SC_DOTID:
    case SC_CATCH:
    case SC_VAR:
        return in->atom ? nullptr : "name without its atom";
    case SC_ID:
    case SC_LEFTID:
        if (!in->atom)
            return "name without its atom";
        // Both tests must agree: a flag without an offset or an offset without the flag is
        // unsound.
        if (finished && ((in->op1 & CODE_OP_SLOT) != 0) != (in->op3 >= 0))
            return "slot flag and offset disagree";
        if (finished && in->op3 >= 0 && Script_VarCellOfOffset(in->op3) < 0)
            return "slot offset names no cell";
        return nullptr;
    case SC_FUNCTION:
        return in->block ? nullptr : "function without its block";
    case SC_JMP: case SC_JT: case SC_JF: case SC_GETPROP: case SC_CASE: case SC_AND:
    case SC_OR: case SC_QUESTION: case SC_COLON:
        return !finished || (in->op1 >= 0 && in->op1 < n) ? nullptr : "jump target outside the block";
    case SC_TRY:
        if (finished && (in->op1 < -1 || in->op1 >= n || in->op2 < 0 || in->op2 >= n))
            return "try target outside the block";
        return nullptr;
    default:
        return nullptr;
    }
}

// Expects the block to be locked by the caller and answers the first fault found, or null.
static const char *CheckBlock(HeapHandle block, int32_t depth)
{
    // Bounds the recursion, so a nested list that leads back to its own block ends with a reason
    // instead of running out of stack.
    if (depth > CODE_CHECK_MAX_DEPTH)
        return "nesting too deep";
    const CodeBlock *b = RecordOf(block);
    const uint32_t known = CODE_FINISHED | CODE_COMPACT | CODE_ESCAPED | CODE_HAS_WITH |
                           CODE_HAS_CATCH | CODE_CALLER_FLAGS | CODE_ATTACHED | CODE_HAS_OBJECTS;
    if (b->flags & ~known)
        return "unknown flags";
    if (b->kind < CODE_KIND_SCRIPT || b->kind > CODE_KIND_EXPRESSION)
        return "unknown kind";
    if (b->refs <= 0)
        return "no reference";
    bool finished = (b->flags & CODE_FINISHED) != 0;
    if (b->flags & CODE_COMPACT) {
        // Mirrors what CodeBlock_Flatten leaves behind: finished, at least one instruction, and an
        // emptied array.
        if (!finished || !b->compact || b->instructions.count || b->count <= 0 ||
            b->count > CODE_COMPACT_MAX)
            return "compact form out of order";
    } else if (b->compact) {
        return "compact block without its flag";
    } else if (finished && b->count != b->instructions.count) {
        return "count disagrees with the array";
    }
    // A finished block that still has its table was not put through CodeBlock_ResolveLabels, so
    // its jumps may still hold label numbers.
    if (finished && b->labels.pages.table)
        return "labels left in a finished block";
    const char *reason = nullptr;
    CodeCursor cursor;
    int32_t n = CodeBlock_BeginScan(block, &cursor);
    // The loop stops at the first fault but still falls through to CodeBlock_EndScan, which must
    // run to release the locks.
    for (int32_t i = 0; i < n && !reason; i++)
        reason = CheckInstr(CodeBlock_Get(&cursor, i), n, finished);
    CodeBlock_EndScan(&cursor);
    if (reason)
        return reason;
    int32_t listed = 0;
    for (int32_t id = b->nested.pool ? b->nested.first : 0; id && !reason;
         id = Script_WordListNext(&b->nested, id)) {
        HeapHandle nested = reinterpret_cast<HeapHandle>(Script_WordListGet(&b->nested, id));
        listed++;
        if (!nested)
            return "empty nested entry";
        Heap_Lock(nested);
        reason = CheckBlock(nested, depth + 1);
        Heap_Unlock(nested);
    }
    // Compared only when all entries were walked; a loop cut short by a fault would give a count
    // that means nothing.
    if (!reason && listed != b->nested.count)
        reason = "nested list count wrong";
    return reason;
}

// Answers 1 for a sound block. The reason goes to why if it is given: null when sound, "no block"
// for a null handle.
int CodeBlock_Check(HeapHandle block, const char **why)
{
    const char *reason = "no block";
    if (block) {
        Heap_Lock(block);
        reason = CheckBlock(block, 0);
        Heap_Unlock(block);
    }
    if (why)
        *why = reason;
    return reason ? 0 : 1;
}

// Starts from the build's setting but is a variable, so it can be changed while running.
// CodeBlock_CheckStep does not consult it and checks whenever it is called.
int CodeBlockChecks = QV_CHECKS;

void CodeBlock_CheckStep(HeapHandle block)
{
    const char *why = nullptr;
    if (!CodeBlock_Check(block, &why))
        Check_Failed("code block", why, block);
}
