// script_code.h: compiled code. A CodeBlock holds the instructions of one
// function body (or of the top-level text of a script or an eval), its
// parameter, variable and nested-block lists, its labels while it is being
// compiled and the source text it came from.
//
// An instruction is an opcode (a ScriptCode, script_codes.h) with three
// operands. Opcodes 0 to 11 are value types: such an instruction is the
// constant it pushes. Jump operands are label numbers while compiling and
// instruction indexes once CodeBlock_ResolveLabels has run. A finished block
// (CODE_FINISHED) has had its variables resolved to slots, its pairing hints
// set, and small blocks are kept in one compact block.
//
// Usage (the compiler):
//     HeapHandle block = CodeBlock_New(pool, source, CODE_KIND_SCRIPT, flags);
//     CodeBlock *b = (CodeBlock *)Heap_Lock(block);  // arrays inside stay put
//     ScriptInstr in = {}; in.code = SC_ID; in.atom = atom; ...
//     CodeBlock_Push(&b->instructions, &in) ... CodeBlock_ResolveLabels(block)
//     Heap_Unlock(block);
//     CodeBlock_Optimize(block); CodeBlock_Flatten(block);
//     ... CodeBlock_AddRef(block, -1);
//
// The pool of the word lists holds elements of SCRIPT_WORD_SIZE data bytes
// (script_stacks.h) and must outlive every block drawing from it.
//
// Engine thread only; the record is a movable block, locked while used.
#pragma once

#include <cstdint>

#include "engine/base/check.h"
#include "engine/base/paged_array.h"
#include "script.h"
#include "script_stacks.h"

// One instruction. Operand use by opcode (script_codes.h):
//   constants: SC_INT and SC_BOOLEAN in op1; SC_DOUBLE in number; SC_STRING
//     and SC_STRING2 in string (one reference); SC_OBJECT in engine and op3
//     (the object index; a host reference until the block is attached).
//   SC_DOTID, SC_ID, SC_LEFTID, SC_CATCH, SC_VAR: atom (one reference);
//     SC_ID and SC_LEFTID: op1 flags (CODE_OP_*), op3 slot offset or -1.
//   SC_FUNCTION: block, the nested CodeBlock (owned by the parent's list).
//   jumps (SC_JMP, SC_JT, SC_JF, SC_GETPROP): op1 target, op2 leave count;
//     SC_CASE, SC_AND, SC_OR, SC_QUESTION, SC_COLON: op1 target;
//     SC_TRY: op1 catch target (-1 none), op2 finally target.
//   SC_CALL, SC_NEW: op1 argument count, op3 1 when the callee is a reference.
//   SC_DOT: op3 CODE_OP_BRANCH_END. Operators: op1 CODE_OP_* hints.
struct ScriptInstr {
    int32_t code;
    int32_t op1;
    union {
        intptr_t op2;
        Atom atom;
        ScriptString string;
        HeapHandle block;
        ScriptEngine *engine;
        double number;
    };
    int32_t op3;
};

// CodeBlock flags.
enum : uint32_t {
    CODE_FINISHED = 1,            // slots resolved, hints set
    CODE_COMPACT = 2,             // instructions in one block (compact descriptor)
    CODE_ESCAPED = 4,             // an activation outlived its call: plain activations from now on
    CODE_HAS_WITH = 8,
    CODE_HAS_CATCH = 0x10,
    CODE_NO_SOURCE = 0x20,        // function text shows an empty body
    CODE_COMPLETION_VALUE = 0x40, // SC_END pops the last value as the completion value
    CODE_TOP_LEVEL = 0x80,        // return is refused
    CODE_FROM_IMAGE = 0x100,      // loaded from a precompiled image
    CODE_ATTACHED = 0x200,        // held by a function object
    CODE_HAS_OBJECTS = 0x400,     // holds object constants
    CODE_CALLER_FLAGS = 0x1E0,    // the bits a compile's caller gives
};

// CodeBlock kinds.
enum : int32_t {
    CODE_KIND_SCRIPT = 0,
    CODE_KIND_EVAL = 1,
    CODE_KIND_FUNCTION = 2,       // declaration, Function constructor body, handler or timer text
    CODE_KIND_EXPRESSION = 3,     // function expression
};

// Operand hint bits (op1 of SC_ID / SC_LEFTID and operators, op3 of SC_DOT).
enum : int32_t {
    CODE_OP_REFERENCE = 1,        // the operand is a reference
    CODE_OP_BRANCH_END = 2,       // ends a branch of && || ?:, never made a reference
    CODE_OP_SLOT = 4,             // op3 is the variable's byte offset in the activation table
    CODE_OP_SECOND = 8,           // second operand of a pairable operator
    CODE_OP_FIRST = 16,           // first operand of a pairable operator
    CODE_OP_IN_PLACE = 32,        // SC_LEFTID followed by ++ or --
    CODE_OP_TESTED = 64,          // operator result only tested by SC_JT / SC_JF
    CODE_OP_UNUSED = 128,         // ++ / -- result not used (SC_JMP follows)
    CODE_OP_KEEP = 256,           // SC_VOID: moves the top into the frame's completion slot
                                  // (eval code, after each expression statement)
};

// Limits.
constexpr int32_t CODE_MAX_INSTRUCTIONS = 16777216;  // per array: reaching it is out of memory
constexpr int32_t CODE_COMPACT_MAX = 127;            // instructions kept in the compact form
constexpr int32_t CODE_MAX_ARRAY_ID = 255;           // temporary arrays carry ids 1 to 255
constexpr int32_t CODE_LABEL_ARRAY_SHIFT = 24;       // label value = (array id << 24) + index
constexpr int32_t CODE_LABEL_UNSET = -1;             // a label not set yet

// The value of a label at index of array id (0 to 255), computed without
// signed overflow: ids from 128 on give negative values, which are set
// labels all the same (only -1 means unset).
constexpr int32_t CodeBlock_LabelValue(int32_t array_id, int32_t index)
{
    return (int32_t)(((uint32_t)array_id << CODE_LABEL_ARRAY_SHIFT) + (uint32_t)index);
}
constexpr int32_t CODE_CHECK_MAX_DEPTH = 4096;       // nesting CodeBlock_Check walks

// The bound pushes and labels are held to: CODE_MAX_INSTRUCTIONS. Tests
// lower it to reach the limit without filling memory.
extern int32_t CodeInstructionLimit;

// A code block: a movable record, made by the compiler (or the image
// loader) with one reference, finished before it is handed out, shared by
// the function objects made over it, freed with its last reference.
// Nested blocks live as long as their parent holds them; the functions that
// walk nested blocks (Free, Attach, MarkObjects, Check, Disassemble) recurse
// once per level of function nesting, which the compiler bounds.
struct CodeBlock {
    uint32_t flags;               // CODE_*
    Atom name;                    // counted; null: anonymous
    int32_t kind;                 // CODE_KIND_*
    ScriptWordList parameters;    // atoms in order (counted)
    ScriptWordList variables;     // atoms declared with var (counted)
    ScriptWordList nested;        // CodeBlock handles in source order (one reference each)
    Pow2Array instructions;       // ScriptInstr; unused in the compact form
    HeapHandle compact;           // the compact form's block of `count` instructions
    int32_t count;                // instructions held (either form), exact once finished
    int32_t array_id;             // id of `instructions` (0 for a block's own array)
    PagedArray labels;            // int32 label values; freed when labels are resolved
    int32_t refs;
    ScriptString source;          // the whole source text (one reference)
    int32_t source_offset;        // functions: bytes strictly between the body's braces
    int32_t source_length;
};

// A temporary instruction array of the compiler (switch bodies, for update
// clauses), appended to its destination later.
struct CodeArray {
    Pow2Array instructions;       // ScriptInstr
    int32_t id;                   // 1 to 255
};

// Locked cursor over a block's instructions in either form.
struct CodeCursor {
    HeapHandle block;
    ArrayCursor array;
    ScriptInstr *compact;         // the compact form's first instruction, or null
};

// A new empty block (reference count 1; flags = flags & CODE_CALLER_FLAGS),
// taking a reference on source; the lists draw from pool. Null when out of
// memory.
HeapHandle CodeBlock_New(ListPool *pool, ScriptString source, int32_t kind, uint32_t flags);
// Adds delta to the reference count and answers the new count; at 0 or
// below the block is freed with every payload it owns (CodeBlock_Free).
int32_t CodeBlock_AddRef(HeapHandle block, int32_t delta);
void CodeBlock_Free(HeapHandle block);
// Releases what one instruction owns (strings, atoms; object constants'
// host references unless `attached`).
void Instr_Release(ScriptInstr *instr, int attached);

// Appends an instruction to an array (the block's own or a temporary one),
// taking over its payload: its index, or -1 (payload released) when the
// array would reach CODE_MAX_INSTRUCTIONS (CodeInstructionLimit) or memory
// fails.
int32_t CodeBlock_Push(Pow2Array *array, const ScriptInstr *instr);
// The last instruction of an array, or null when empty (pointer valid until
// the next call that may allocate, such as a push).
ScriptInstr *CodeBlock_Last(Pow2Array *array);
// Drops the last instruction of an array, releasing its payload.
void CodeBlock_Pop(Pow2Array *array);

// Labels: a new label holding -1 (its number, or -1 when out of memory);
// setting stores (array id << 24) + index.
int32_t CodeBlock_NewLabel(HeapHandle block);
void CodeBlock_SetLabel(HeapHandle block, int32_t label, int32_t value);
// Replaces label numbers by instruction indexes in every jump operand and
// frees the label table.
void CodeBlock_ResolveLabels(HeapHandle block);
// Appends source to destination (whose id is destination_id), rewriting the
// labels first_label .. end_label - 1 that point into source; the
// destination's count or -1 (source's rest released). Source is emptied.
int32_t CodeArray_Append(HeapHandle block, Pow2Array *destination, int32_t destination_id,
                         Pow2Array *source, int32_t source_id, int32_t first_label,
                         int32_t end_label);
// Turns the array's last instruction into its reference form and answers its
// opcode; with strict, -1 unless the result is SC_PROPREF or SC_LEFTID.
int32_t Instr_MakeReference(Pow2Array *array, int strict);

// The names an activation of the block declares, in the order a call
// declares them (parameters, "arguments", variables, the names of nested
// function declarations; a repeated name keeps its first cell), in a new
// variable table whose values are the names' ordinals in that order (ints
// from 0). Slot offsets are offsets in this table. Null when out of memory.
HeapHandle CodeBlock_NameTable(HeapHandle block);
// Slot resolution and pairing hints, then CODE_FINISHED: 1, or 0 when out
// of memory. Flatten makes the compact form when it fits (never fails).
int CodeBlock_Optimize(HeapHandle block);
void CodeBlock_Flatten(HeapHandle block);

// Instruction cursor: Begin answers the count and locks what it reads; Get
// answers instruction i (below the count); End unlocks.
int32_t CodeBlock_BeginScan(HeapHandle block, CodeCursor *cursor);
ScriptInstr *CodeBlock_GetPaged(CodeCursor *cursor, int32_t i);
inline ScriptInstr *CodeBlock_Get(CodeCursor *cursor, int32_t i)
{
    return cursor->compact ? &cursor->compact[i] : CodeBlock_GetPaged(cursor, i);
}
void CodeBlock_EndScan(CodeCursor *cursor);

// A function object takes the block: flag 0x200, 0x400 when it holds object
// constants, whose host references it drops; recursively for nested blocks.
void CodeBlock_Attach(HeapHandle block);
// The collector marks the object constants of blocks with 0x400, recursively.
void CodeBlock_MarkObjects(ScriptEngine *engine, HeapHandle block);

// "function " + name (or "anonymous") + "(" + parameters joined by "," +
// ") {" + body text (none under CODE_NO_SOURCE) + "}": a new string, or 0.
ScriptString Function_SourceText(HeapHandle block);

// Consistency check of a block and its nested blocks: known flags and kind,
// the compact form as flag 2 says, every instruction an executable code
// with the payload its code needs, and once finished: labels gone, jump
// targets inside the block, slot flags agreeing with op3. 1 when sound;
// else 0 with a reason in *why (may be null). For asserts and tests.
int CodeBlock_Check(HeapHandle block, const char **why);
// The switch of the check of each compiled block (Script_Compile): 1 (on)
// in debug and test builds, 0 in release builds; a broken rule stops the
// program through Check_Failed, naming it.
extern int CodeBlockChecks;
void CodeBlock_CheckStep(HeapHandle block);
// CodeBlock_CheckStep, compiled in only where QV_CHECKS is 1.
inline void CodeBlock_CheckIfOn(HeapHandle block)
{
    if constexpr (QV_CHECKS) {
        if (CodeBlockChecks)
            CodeBlock_CheckStep(block);
    }
}

// The disassembly of a block and its nested blocks (qvjs --code): appends
// text through the writer; answers 1, or 0 when the writer fails or memory
// runs out.
//
// Format, one line each, "\n"-terminated; fields separated by one space:
//   block NAME kind K flags 0xF params (a,b) vars (x,y)
//     NAME the block's name or "anonymous"; K its kind; F its flags in
//     hex; the parameter and variable names in order, joined by ",".
//   INDEX CODE [OPERANDS]
//     INDEX from 0; CODE the code's display name; OPERANDS by code:
//       <int> N, <dbl> TEXT (the number's script text), boolean true|false,
//       string "BYTES" (\\, \" and bytes below 0x20 or 0x7F as \xHH),
//       object #N (the object index);
//       <dotid>, var, catch: NAME;
//       <id>, <leftid>: NAME flags 0xF slot N: -1 when not slot-resolved,
//         else the variable's ordinal in declaration order (parameters,
//         "arguments", variables, nested declarations; CodeBlock_NameTable),
//         which unlike the byte offset does not move with atom addresses;
//         an offset naming another variable shows as ?OFFSET;
//       function NAME (the nested block's name or "anonymous");
//       JMP, JT, JF, GETPROP: -> T leave L;  case, &&, ||, ?, :: -> T;
//       try: catch C finally F;  [call], new: args N, then " ref" when the
//       callee is a reference;  .: flags 0xF when its hint is set;
//       any other code: flags 0xF when operand 1 is not 0.
// Each block's nested blocks follow it, depth first in source order.
typedef int (*CodeWriter)(void *context, const char *bytes, int32_t length);
int CodeBlock_Disassemble(HeapHandle block, CodeWriter writer, void *context);
