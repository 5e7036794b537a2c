// script_image.cpp: reading precompiled code images into code blocks.
#include "script_image.h"

#include <cstring>
#include <new>

#include "engine/base/atoms.h"
#include "script_code.h"
#include "script_codes.h"
#include "script_strings.h"

namespace {

constexpr uint8_t IMAGE_MAGIC[4] = {0x30, 0x30, 0x31, 0x30};
constexpr uint8_t IMAGE_SIGNATURE[2] = {0x30, 0x30};
constexpr uint32_t IMAGE_END_MARKER = 0xFFFFFFFFu;
constexpr int32_t IMAGE_RECORD_MIN = 12;
// The flags an image may give a block: with, catch, no source, completion
// value, top level. Anything else (finished, compact, attached ...) would
// make the interpreter misread the block.
constexpr uint32_t IMAGE_FLAG_MASK =
    CODE_HAS_WITH | CODE_HAS_CATCH | CODE_NO_SOURCE | CODE_COMPLETION_VALUE | CODE_TOP_LEVEL;
constexpr uint8_t IMAGE_FILL = 0xCD;

bool take(ImageCursor *c, int64_t n, const uint8_t **bytes)
{
    if (n < 0 || c->remaining < n)
        return false;
    *bytes = c->at;
    c->at += n;
    c->remaining -= n;
    return true;
}

bool read_u32(ImageCursor *c, uint32_t *out)
{
    const uint8_t *p;
    if (!take(c, 4, &p))
        return false;
    *out = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return true;
}

bool read_i32(ImageCursor *c, int32_t *out)
{
    uint32_t u;
    if (!read_u32(c, &u))
        return false;
    *out = (int32_t)u;
    return true;
}

// How an opcode's operands are laid out in an image.
enum Layout { L_NONE, L_REFUSED, L_ONE, L_STRING, L_NAME_VALUE, L_NAME, L_FUNCTION, L_OP1_OP3, L_OP1_OP2 };

Layout layout_of(int32_t code)
{
    switch (code) {
    case SC_DOUBLE:
    case SC_OBJECT: return L_REFUSED;
    case SC_INT: case SC_NEG_ZERO: case SC_BOOLEAN: case SC_CASE: case SC_DELETE: case SC_TYPEOF:
    case SC_NE: case SC_STRICT_NE: case SC_MOD: case SC_MOD_ASSIGN: case SC_BITAND: case SC_AND:
    case SC_BITAND_ASSIGN: case SC_MUL: case SC_MUL_ASSIGN: case SC_PREINC: case SC_ADD_ASSIGN:
    case SC_COMMA: case SC_PREDEC: case SC_SUB_ASSIGN: case SC_DIV: case SC_DIV_ASSIGN: case SC_COLON:
    case SC_LESS: case SC_SHL: case SC_SHL_ASSIGN: case SC_LESS_EQ: case SC_ASSIGN: case SC_EQ:
    case SC_STRICT_EQ: case SC_GREATER: case SC_GREATER_EQ: case SC_SHR: case SC_SHR_ASSIGN:
    case SC_USHR: case SC_USHR_ASSIGN: case SC_QUESTION: case SC_BITXOR: case SC_BITXOR_ASSIGN:
    case SC_BITOR: case SC_BITOR_ASSIGN: case SC_OR: case SC_ADD: case SC_POSTINC: case SC_SUB:
    case SC_POSTDEC:
        return L_ONE;
    case SC_STRING: return L_STRING;
    case SC_DOTID: case SC_ID: case SC_LEFTID: return L_NAME_VALUE;
    case SC_CATCH: case SC_VAR: return L_NAME;
    case SC_FUNCTION: return L_FUNCTION;
    case SC_NEW: case SC_CALL: return L_OP1_OP3;
    case SC_TRY: case SC_JMP: case SC_JT: case SC_JF: case SC_GETPROP: return L_OP1_OP2;
    default: return L_NONE;
    }
}

// The opcodes the interpreter runs, as an image may give them.
bool runnable(int32_t code)
{
    switch (code) {
    case SC_NAN: case SC_INFINITY: case SC_NEG_INFINITY: case SC_INT: case SC_NEG_ZERO:
    case SC_UNDEFINED_VALUE: case SC_NULL_VALUE: case SC_BOOLEAN: case SC_STRING: case SC_DOTID:
    case SC_ID: case SC_LEFTID: case SC_DOT: case SC_PROPREF: case SC_DEFINE: case SC_ASSIGN:
    case SC_MOD_ASSIGN: case SC_BITAND_ASSIGN: case SC_MUL_ASSIGN: case SC_ADD_ASSIGN:
    case SC_SUB_ASSIGN: case SC_DIV_ASSIGN: case SC_SHL_ASSIGN: case SC_SHR_ASSIGN:
    case SC_USHR_ASSIGN: case SC_BITXOR_ASSIGN: case SC_BITOR_ASSIGN: case SC_PREINC:
    case SC_PREDEC: case SC_POSTINC: case SC_POSTDEC: case SC_NOT: case SC_PLUS: case SC_NEG:
    case SC_BITNOT: case SC_VOID: case SC_NE: case SC_STRICT_NE: case SC_MOD: case SC_BITAND:
    case SC_MUL: case SC_COMMA: case SC_DIV: case SC_LESS: case SC_SHL: case SC_LESS_EQ: case SC_EQ:
    case SC_STRICT_EQ: case SC_GREATER: case SC_GREATER_EQ: case SC_SHR: case SC_USHR:
    case SC_BITXOR: case SC_BITOR: case SC_ADD: case SC_SUB: case SC_IN: case SC_INSTANCEOF:
    case SC_DELETE: case SC_TYPEOF: case SC_JMP: case SC_JT: case SC_JF: case SC_AND: case SC_OR:
    case SC_QUESTION: case SC_COLON: case SC_CASE: case SC_WITH: case SC_POPWITH: case SC_TRY:
    case SC_CATCH: case SC_FINALLY: case SC_POPFINALLY: case SC_FORIN: case SC_GETPROP:
    case SC_FUNCTION: case SC_CALL: case SC_NEW: case SC_RETURN: case SC_THROW: case SC_END:
    case SC_THIS: case SC_VAR: case SC_FOR:
        return true;
    default: return false;
    }
}

// Reads one instruction into *in (payload owned by *in on success; on
// failure *in owns nothing).
int32_t read_instruction(const ImageNames *names, ImageCursor *c, ScriptInstr *in)
{
    std::memset(in, IMAGE_FILL, sizeof *in);
    const uint8_t *p;
    if (!take(c, 1, &p))
        return IMAGE_MALFORMED;
    in->code = p[0];
    // A code the interpreter does not run is refused before the record
    // takes it: its payload fields hold the fill, which releasing the
    // instruction would read as a string or atom.
    if (!runnable(in->code))
        return IMAGE_MALFORMED;
    switch (layout_of(in->code)) {
    case L_NONE: return IMAGE_OK;
    case L_REFUSED: return IMAGE_MALFORMED;
    case L_ONE: return read_i32(c, &in->op1) ? IMAGE_OK : IMAGE_MALFORMED;
    case L_STRING: {
        uint32_t n;
        if (!read_u32(c, &n) || n > (uint32_t)INT32_MAX || !take(c, n, &p))
            return IMAGE_MALFORMED;
        in->string = Script_NewString((const char *)p, (int32_t)n);
        return in->string ? IMAGE_OK : IMAGE_NO_MEMORY;
    }
    case L_NAME_VALUE:
    case L_NAME: {
        int32_t index;
        if (!read_i32(c, &index))
            return IMAGE_MALFORMED;
        Atom atom = Image_Atom(names, index);
        if (!atom)
            return IMAGE_MALFORMED;
        if (layout_of(in->code) == L_NAME_VALUE) {
            if (!read_i32(c, &in->op1))
                return IMAGE_MALFORMED;
            in->op3 = -1;
        }
        Atom_AddRef(atom, 1);
        in->atom = atom;
        return IMAGE_OK;
    }
    case L_FUNCTION: {
        HeapHandle nested = nullptr;
        int32_t answer = Image_ReadFunction(names, c, &nested);
        if (answer != IMAGE_OK)
            return answer;
        in->block = nested;
        return IMAGE_OK;
    }
    case L_OP1_OP3: return read_i32(c, &in->op1) && read_i32(c, &in->op3) ? IMAGE_OK : IMAGE_MALFORMED;
    case L_OP1_OP2: {
        int32_t second;
        if (!read_i32(c, &in->op1) || !read_i32(c, &second))
            return IMAGE_MALFORMED;
        in->op2 = second;
        return IMAGE_OK;
    }
    }
    return IMAGE_MALFORMED;
}

bool inside(int32_t target, int32_t count) { return target >= 0 && target < count; }

}  // namespace

Atom Image_Atom(const ImageNames *names, int32_t index)
{
    if (!names || index < 0 || index >= names->count)
        return nullptr;
    return names->atoms[index];
}

int32_t Image_ReadAtoms(ImageNames *names, ImageCursor *c)
{
    uint32_t reserved, count;
    if (!read_u32(c, &reserved) || reserved != 0 || !read_u32(c, &count))
        return IMAGE_MALFORMED;
    // Every name takes at least its 4-byte length: a count the rest of the
    // image cannot hold is refused before anything is allocated.
    if ((int64_t)count * 4 + 4 > c->remaining)
        return IMAGE_MALFORMED;
    if (count) {
        names->atoms = new (std::nothrow) Atom[count]();
        if (!names->atoms)
            return IMAGE_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n;
        const uint8_t *p;
        if (!read_u32(c, &n) || n > (uint32_t)INT32_MAX || !take(c, n, &p))
            return IMAGE_MALFORMED;
        Atom atom = Atom_Intern((const char *)p, (int32_t)n, 0);
        if (!atom)
            return IMAGE_NO_MEMORY;
        names->atoms[i] = atom;
        names->count = (int32_t)i + 1;
    }
    uint32_t marker;
    if (!read_u32(c, &marker) || marker != IMAGE_END_MARKER)
        return IMAGE_MALFORMED;
    return IMAGE_OK;
}

int32_t Image_ReadNameList(const ImageNames *names, ScriptWordList *list, ImageCursor *c)
{
    uint32_t count;
    if (!read_u32(c, &count) || (int64_t)count * 4 > c->remaining)
        return IMAGE_MALFORMED;
    for (uint32_t i = 0; i < count; i++) {
        int32_t index;
        if (!read_i32(c, &index))
            return IMAGE_MALFORMED;
        Atom atom = Image_Atom(names, index);
        if (!atom)
            return IMAGE_MALFORMED;
        Atom_AddRef(atom, 1);
        if (!Script_WordListAppend(list, (uintptr_t)atom)) {
            Atom_AddRef(atom, -1);
            return IMAGE_NO_MEMORY;
        }
    }
    return IMAGE_OK;
}

int32_t Image_ReadFunction(const ImageNames *names, ImageCursor *c, HeapHandle *out)
{
    *out = nullptr;
    const uint8_t *p;
    if (c->remaining < IMAGE_RECORD_MIN || c->depth >= IMAGE_MAX_NESTING)
        return IMAGE_MALFORMED;
    take(c, 4, &p);
    if (p[0] != IMAGE_SIGNATURE[0] || p[1] != IMAGE_SIGNATURE[1])
        return IMAGE_MALFORMED;
    uint32_t flags = p[2];
    int32_t kind = p[3];
    if (kind > CODE_KIND_EXPRESSION)
        return IMAGE_MALFORMED;
    ScriptString empty = Script_NewString("", 0);
    if (!empty)
        return IMAGE_NO_MEMORY;
    HeapHandle block = CodeBlock_New(names->pool, empty, kind, 0);
    Script_ReleaseString(empty, -1);
    if (!block)
        return IMAGE_NO_MEMORY;
    // Jump operands of an image are instruction indexes already: the label
    // table, empty here, is freed before any instruction goes in.
    CodeBlock_ResolveLabels(block);
    c->depth++;
    CodeBlock *b = (CodeBlock *)Heap_Lock(block);
    b->flags = (flags & IMAGE_FLAG_MASK) | CODE_FROM_IMAGE;
    int32_t answer = IMAGE_OK;
    int32_t index;
    if (!read_i32(c, &index))
        answer = IMAGE_MALFORMED;
    else if (index >= 0) {
        Atom name = Image_Atom(names, index);
        if (!name)
            answer = IMAGE_MALFORMED;
        else {
            Atom_AddRef(name, 1);
            b->name = name;
        }
    }
    if (answer == IMAGE_OK)
        answer = Image_ReadNameList(names, &b->parameters, c);
    if (answer == IMAGE_OK)
        answer = Image_ReadNameList(names, &b->variables, c);
    uint32_t count = 0;
    if (answer == IMAGE_OK && !read_u32(c, &count))
        answer = IMAGE_MALFORMED;
    // Every instruction takes at least its opcode byte.
    if (answer == IMAGE_OK && (int64_t)count > c->remaining)
        answer = IMAGE_MALFORMED;
    for (uint32_t i = 0; answer == IMAGE_OK && i < count; i++) {
        ScriptInstr in;
        answer = read_instruction(names, c, &in);
        if (answer != IMAGE_OK)
            break;
        // A function operand's block is held by the nested list (its one
        // reference), not by the instruction: listed first, so that a failed
        // push leaves it to be freed with this block.
        if (in.code == SC_FUNCTION && !Script_WordListAppend(&b->nested, (uintptr_t)in.block)) {
            CodeBlock_AddRef(in.block, -1);
            answer = IMAGE_NO_MEMORY;
            break;
        }
        if (CodeBlock_Push(&b->instructions, &in) < 0) {
            answer = IMAGE_NO_MEMORY;  // the push released the instruction
            break;
        }
        b->count++;
    }
    uint32_t nested_count = 0;
    if (answer == IMAGE_OK && (!read_u32(c, &nested_count) ||
                               (int64_t)nested_count * IMAGE_RECORD_MIN > c->remaining))
        answer = IMAGE_MALFORMED;
    for (uint32_t i = 0; answer == IMAGE_OK && i < nested_count; i++) {
        HeapHandle nested = nullptr;
        answer = Image_ReadFunction(names, c, &nested);
        if (answer == IMAGE_OK && !Script_WordListAppend(&b->nested, (uintptr_t)nested)) {
            CodeBlock_AddRef(nested, -1);
            answer = IMAGE_NO_MEMORY;
        }
    }
    Heap_Unlock(block);
    c->depth--;
    int32_t where = 0;
    if (answer == IMAGE_OK && !Image_VerifyBlock(block, &where))
        answer = IMAGE_MALFORMED;
    if (answer == IMAGE_OK && !CodeBlock_Optimize(block))
        answer = IMAGE_NO_MEMORY;
    if (answer != IMAGE_OK) {
        CodeBlock_AddRef(block, -1);
        return answer;
    }
    CodeBlock_Flatten(block);
    *out = block;
    return IMAGE_OK;
}

namespace {

// The successors of an instruction for the block check: up to two
// (instruction, nesting) pairs; answers how many, or -1 when an operand is
// out of range.
int32_t successors(const ScriptInstr *in, int32_t i, int32_t count, int32_t nesting, int32_t next[2],
                   int32_t level[2])
{
    auto jump_to = [&](int32_t target, int32_t leave, int32_t k) {
        if (!inside(target, count) || leave < 0 || leave > nesting)
            return false;
        next[k] = target;
        level[k] = nesting - leave;
        return true;
    };
    next[0] = i + 1;
    level[0] = nesting;
    switch (in->code) {
    case SC_END:
    case SC_RETURN:
    case SC_THROW:
        return 0;
    case SC_JMP:
        return jump_to(in->op1, (int32_t)in->op2, 0) ? 1 : -1;
    case SC_JT: case SC_JF: case SC_GETPROP:
        return jump_to(in->op1, in->op2 < 0 || in->op2 > INT32_MAX ? -1 : (int32_t)in->op2, 1) ? 2 : -1;
    case SC_CASE: case SC_AND: case SC_OR: case SC_QUESTION: case SC_COLON:
        return jump_to(in->op1, 0, 1) ? 2 : -1;
    case SC_WITH:
    case SC_FORIN:
        level[0] = nesting + 1;
        return 1;
    case SC_TRY:
        // The catch part (-1: none) and the finally part run inside the
        // try's block, as does the next instruction.
        if (!(in->op1 == -1 || inside(in->op1, count)) || !inside((int32_t)in->op2, count) ||
            in->op2 != (int32_t)in->op2)
            return -1;
        level[0] = nesting + 1;
        next[1] = (int32_t)in->op2;
        level[1] = nesting + 1;
        return 2;  // the catch target is reached by the caller (a third successor)
    case SC_POPWITH:
    case SC_POPFINALLY:
        if (nesting <= 0)
            return -1;
        level[0] = nesting - 1;
        return 1;
    case SC_CALL: case SC_NEW:
        return in->op1 >= 0 && (in->op3 == 0 || in->op3 == 1) ? 1 : -1;
    default:
        return 1;
    }
}

constexpr int32_t IMAGE_REFERENCE_VALUES = 3;
// The bound of the stack-depth walk: instructions walked per instruction.
constexpr int64_t IMAGE_WALK_FACTOR = 16;
constexpr int64_t IMAGE_WALK_EXTRA = 1024;  // base, name and a spare slot on the stack

// The least stack depth an instruction needs and the depth after it along
// its next-instruction path (`after`) and its jump (`taken`), from a lower
// bound `d` of the depth before it. A jump that empties the stack gives 0;
// where the depth after depends on unwinding, 0 (always a lower bound).
struct StackStep {
    int32_t need;
    int32_t after;
    int32_t taken;
};

StackStep stack_step(const ScriptInstr *in, const ScriptInstr *next, int32_t d)
{
    bool reference = (in->op1 & CODE_OP_REFERENCE) != 0;
    switch (in->code) {
    case SC_NAN: case SC_INFINITY: case SC_NEG_INFINITY: case SC_DOUBLE: case SC_INT: case SC_NEG_ZERO:
    case SC_UNDEFINED_VALUE: case SC_NULL_VALUE: case SC_BOOLEAN: case SC_STRING: case SC_STRING2:
    case SC_OBJECT: case SC_THIS: case SC_ID: case SC_FUNCTION:
        return {0, d + 1, 0};
    case SC_DOTID:
        // Followed by ".", both run as one step reading the value below.
        return {next && next->code == SC_DOT ? 1 : 0, d + 1, 0};
    case SC_LEFTID: return {0, d + IMAGE_REFERENCE_VALUES, 0};
    case SC_DOT: return {2, d - 1, 0};
    case SC_PROPREF: return {2, d + 1, 0};
    case SC_DEFINE: return {3, d - 2, 0};
    case SC_ASSIGN: case SC_MOD_ASSIGN: case SC_BITAND_ASSIGN: case SC_MUL_ASSIGN: case SC_ADD_ASSIGN:
    case SC_SUB_ASSIGN: case SC_DIV_ASSIGN: case SC_SHL_ASSIGN: case SC_SHR_ASSIGN: case SC_USHR_ASSIGN:
    case SC_BITXOR_ASSIGN: case SC_BITOR_ASSIGN:
        // Without the reference hint ("true = 1") the run throws before
        // reading the stack.
        if (!reference)
            return {0, d, 0};
        return {IMAGE_REFERENCE_VALUES + 1, d - IMAGE_REFERENCE_VALUES, 0};
    case SC_PREINC: case SC_PREDEC: case SC_POSTINC: case SC_POSTDEC:
        if (!reference)
            return {0, d, 0};
        return {IMAGE_REFERENCE_VALUES, d - IMAGE_REFERENCE_VALUES + 1, 0};
    case SC_NOT: case SC_PLUS: case SC_NEG: case SC_BITNOT: case SC_VOID: return {1, d, 0};
    case SC_NE: case SC_STRICT_NE: case SC_MOD: case SC_BITAND: case SC_MUL: case SC_COMMA: case SC_DIV:
    case SC_LESS: case SC_SHL: case SC_LESS_EQ: case SC_EQ: case SC_STRICT_EQ: case SC_GREATER:
    case SC_GREATER_EQ: case SC_SHR: case SC_USHR: case SC_BITXOR: case SC_BITOR: case SC_ADD: case SC_SUB:
    case SC_IN: case SC_INSTANCEOF:
        return {2, d - 1, 0};
    case SC_DELETE: case SC_TYPEOF:
        return reference ? StackStep{IMAGE_REFERENCE_VALUES, d - IMAGE_REFERENCE_VALUES + 1, 0}
                         : StackStep{1, d, 0};
    case SC_JMP: return {0, 0, 0};
    case SC_JT: case SC_JF: return {1, d - 1, 0};
    case SC_AND: case SC_OR: return {1, d - 1, d};
    case SC_QUESTION: return {1, d - 1, d - 1};
    case SC_COLON: return {0, d, d};
    case SC_CASE: return {2, d - 1, 0};
    case SC_WITH: return {1, d - 1, 0};
    case SC_FORIN: return {IMAGE_REFERENCE_VALUES + 1, d - IMAGE_REFERENCE_VALUES - 1, 0};
    case SC_GETPROP: return {0, d, d};
    case SC_CALL: case SC_NEW: {
        int64_t below = (int64_t)in->op1 + (in->op3 == 1 ? IMAGE_REFERENCE_VALUES : 1);
        if (below > INT32_MAX / 2)
            return {INT32_MAX, 0, 0};
        return {(int32_t)below, d - (int32_t)below + 1, 0};
    }
    case SC_POPWITH: case SC_POPFINALLY: case SC_TRY: case SC_CATCH: case SC_FINALLY:
        return {0, 0, 0};  // block frames: depth after unwinding not tracked
    case SC_RETURN: case SC_THROW: case SC_END: case SC_VAR: case SC_FOR:
    default:
        return {0, d, 0};
    }
}

}  // namespace

int Image_VerifyBlock(HeapHandle block, int32_t *where)
{
    CodeCursor cursor;
    int32_t count = CodeBlock_BeginScan(block, &cursor);
    int32_t failed = 0;
    int ok = count > 0 && CodeBlock_Get(&cursor, count - 1)->code == SC_END;
    if (!ok)
        failed = count > 0 ? count - 1 : 0;
    // The nesting of with, try and for-in blocks each instruction runs in,
    // found by a walk of every path from the start (-1: not reached yet);
    // paths that meet must agree.
    int32_t *nesting = ok ? new (std::nothrow) int32_t[(size_t)count] : nullptr;
    int32_t *work = ok ? new (std::nothrow) int32_t[(size_t)count] : nullptr;
    if (ok && (!nesting || !work))
        ok = 0;
    // Every instruction, reached or not, has its operands in range: other
    // walks over the block (the finishing passes, the consistency check)
    // read unreached instructions too.
    for (int32_t i = 0; ok && i < count; i++) {
        const ScriptInstr *in = CodeBlock_Get(&cursor, i);
        bool constant = in->code == SC_DOUBLE || in->code == SC_STRING2 || in->code == SC_OBJECT;
        int32_t next[2], level[2];
        if (!(runnable(in->code) || constant) ||
            successors(in, i, count, CODE_CHECK_MAX_DEPTH, next, level) < 0 ||
            (in->code == SC_TRY && in->op1 != -1 && !inside(in->op1, count))) {
            ok = 0;
            failed = i;
        }
    }
    int32_t queued = 0;
    if (ok) {
        for (int32_t i = 0; i < count; i++)
            nesting[i] = -1;
        nesting[0] = 0;
        work[queued++] = 0;
    }
    auto reach = [&](int32_t target, int32_t level) {
        if (target < 0 || target >= count)
            return false;
        if (nesting[target] == -1) {
            nesting[target] = level;
            work[queued++] = target;  // each instruction is queued once
            return true;
        }
        return nesting[target] == level;
    };
    while (ok && queued > 0) {
        int32_t i = work[--queued];
        const ScriptInstr *in = CodeBlock_Get(&cursor, i);
        int32_t next[2], level[2];
        // Constants an image cannot carry (doubles, object constants, the
        // compiler's second string form) are refused by the reader; the
        // check accepts them so that it holds for compiled blocks too.
        bool constant = in->code == SC_DOUBLE || in->code == SC_STRING2 || in->code == SC_OBJECT;
        int32_t n = runnable(in->code) || constant ? successors(in, i, count, nesting[i], next, level) : -1;
        for (int32_t k = 0; ok && k < n; k++)
            ok = reach(next[k], level[k]);
        if (ok && n >= 0 && in->code == SC_TRY && in->op1 >= 0)
            ok = reach(in->op1, nesting[i] + 1);
        if (n < 0 || !ok) {
            ok = 0;
            failed = i;
        }
    }
    // A lower bound of the stack depth before each instruction, lowered
    // where paths meet until it holds on every path: an instruction needing
    // more than its bound could read below the frame's values. `nesting`
    // now holds the bounds (-1: not reached) and `work` the queue.
    queued = 0;
    if (ok) {
        for (int32_t i = 0; i < count; i++)
            nesting[i] = -1;
        nesting[0] = 0;
        work[queued++] = 0;
    }
    uint8_t *marked = ok ? new (std::nothrow) uint8_t[(size_t)count]() : nullptr;
    if (ok && !marked)
        ok = 0;
    if (ok)
        marked[0] = 1;
    auto lower = [&](int32_t target, int32_t depth) {
        if (target < 0 || target >= count)
            return;
        if (depth < 0)
            depth = 0;
        if (nesting[target] != -1 && nesting[target] <= depth)
            return;
        nesting[target] = depth;
        if (!marked[target]) {
            marked[target] = 1;
            work[queued++] = target;
        }
    };
    // Each lowering walks on from its instruction: the walks are bounded so
    // that a crafted block cannot make the check quadratic in its length.
    int64_t budget = (int64_t)count * IMAGE_WALK_FACTOR + IMAGE_WALK_EXTRA;
    while (ok && queued > 0) {
        if (--budget < 0) {
            ok = 0;
            failed = count - 1;
            break;
        }
        int32_t i = work[--queued];
        marked[i] = 0;
        ScriptInstr in = *CodeBlock_Get(&cursor, i);
        ScriptInstr after;
        bool has_next = i + 1 < count;
        if (has_next)
            after = *CodeBlock_Get(&cursor, i + 1);
        StackStep step = stack_step(&in, has_next ? &after : nullptr, nesting[i]);
        if (step.need > nesting[i]) {
            ok = 0;
            failed = i;
            break;
        }
        int32_t next[2], level[2];
        int32_t n = successors(&in, i, count, CODE_CHECK_MAX_DEPTH, next, level);
        if (n >= 1)
            lower(next[0], step.after);
        if (n == 2)
            lower(next[1], step.taken);
        if (in.code == SC_TRY && in.op1 >= 0)
            lower(in.op1, 0);
    }
    delete[] marked;
    delete[] nesting;
    delete[] work;
    CodeBlock_EndScan(&cursor);
    if (where)
        *where = failed;
    return ok;
}

int32_t Script_LoadImage(ScriptContextHandle ctx, const char *image, int32_t length, HeapHandle *out)
{
    *out = nullptr;
    ScriptContext *context = (ScriptContext *)ctx->block;
    ImageNames names{nullptr, 0, &context->engine->code_lists};
    ImageCursor c{(const uint8_t *)image, (const uint8_t *)image, length > 0 && image ? length : 0, 0};
    const uint8_t *magic;
    int32_t answer = IMAGE_OK;
    if (!take(&c, 4, &magic) || std::memcmp(magic, IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0)
        answer = IMAGE_MALFORMED;
    if (answer == IMAGE_OK)
        answer = Image_ReadAtoms(&names, &c);
    if (answer == IMAGE_OK)
        answer = Image_ReadFunction(&names, &c, out);
    for (int32_t i = 0; i < names.count; i++)
        Atom_AddRef(names.atoms[i], -1);
    delete[] names.atoms;
    if (answer == IMAGE_MALFORMED) {
        static const char message[] = "bad binary";
        Script_ThrowSyntaxError(ctx, message, (int32_t)sizeof message - 1, (int32_t)(c.at - c.start));
    } else if (answer == IMAGE_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    if (answer == IMAGE_OK)
        CodeBlock_CheckIfOn(*out);   // the verifier let only sound blocks through
    return answer;
}
