// script_interpreter.cpp: the run loop, its opcode handlers, references,
// block frames, the time slice and the run's time limit.
//
// The context record stays locked for the whole run, so `c` is stable; the
// current frame lives inside it and changes whenever a call or a block
// frame is pushed or popped, so handlers always go through c->frame. Values
// on the operand stack are read as copies without references and written
// through put_value, which releases what it replaces.
#include "script_interpreter.h"

#include <cstring>

#include "script_code.h"
#include "script_codes.h"
#include "script_elements.h"
#include "script_functions.h"
#include "script_numbers.h"
#include "script_objects.h"
#include "script_strings.h"

namespace {

// The pinned code of a run: the block whose instructions the loop reads.
struct CodePin {
    HeapHandle block;   // null when nothing is pinned
    CodeCursor cursor;
    int32_t count;      // instructions in the block
};

struct Run {
    ScriptContextHandle ctx;
    ScriptContext *c;   // locked for the run
    ScriptEngine *engine;
    CodePin pin;
    ScriptInstr in;     // the instruction being run (a copy)
    int32_t index;      // its index
};

constexpr uint32_t INTERRUPT_FLAGS =
    SCRIPT_CTX_PAUSE | SCRIPT_CTX_STOP | SCRIPT_CTX_FAULT | SCRIPT_CTX_EXCEPTION;
constexpr uint32_t ANY_FLAGS = INTERRUPT_FLAGS;
// Attribute bits that type a property as holding a string or a number.
constexpr uint32_t ATTR_TYPED_MASK = 0x60;
constexpr uint32_t ATTR_TYPED_STRING = 0x20;
constexpr uint32_t ATTR_TYPED_NUMBER = 0x40;
// Attributes of the variable a catch clause binds and of a named function
// expression's own name.
constexpr uint32_t CATCH_ATTRIBUTES = SCRIPT_ATTR_PERMANENT;
constexpr uint32_t OWN_NAME_ATTRIBUTES = SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_PERMANENT;
// Values a reference takes on the operand stack: base, name, slot.
constexpr int32_t REFERENCE_VALUES = 3;

// ---------------------------------------------------------------------------
// Small helpers

ScriptValueStack &stack_of(Run &r) { return r.c->frame.stack; }

int32_t depth(Run &r) { return stack_of(r).top - stack_of(r).base; }

// The value `back` places below the top (1 = the top), a copy without references.
ScriptValue peek(Run &r, int32_t back)
{
    ScriptValueStack &s = stack_of(r);
    int32_t i = s.top - back;
    if (back <= 0 || i < 0)
        return Script_Undefined();
    ScriptValue value;
    memcpy(&value, (char *)s.block->block + (int64_t)i * sizeof(ScriptValue), sizeof value);
    return value;
}

// Stores value `back` places below the top, taking over its references and
// releasing the old one.
void put_value(Run &r, int32_t back, const ScriptValue &value)
{
    ScriptValueStack &s = stack_of(r);
    // Plain copies: nothing moves the block meanwhile.
    ScriptValue *at = (ScriptValue *)((char *)s.block->block + (int64_t)(s.top - back) * sizeof(ScriptValue));
    ScriptValue old = *at;
    *at = value;
    Script_ReleaseValue(&old);
}

// Takes the value `back` places below the top with its references,
// leaving undefined in its place.
ScriptValue take_value(Run &r, int32_t back)
{
    ScriptValueStack &s = stack_of(r);
    // Plain copies: nothing moves the block meanwhile.
    ScriptValue *at = (ScriptValue *)((char *)s.block->block + (int64_t)(s.top - back) * sizeof(ScriptValue));
    ScriptValue value = *at;
    *at = Script_Undefined();
    return value;
}

// Index of the value `back` places below the top, relative to the base (the
// argument index of the conversion readers).
int32_t arg_index(Run &r, int32_t back) { return depth(r) - back; }

// Pushes a value whose references pass to the stack; false (value released,
// out of memory set) when the stack cannot grow.
bool push_owned(Run &r, ScriptValue value)
{
    ScriptValueStack &s = stack_of(r);
    // With room above the top, a plain store; else the stack grows.
    if (s.block) {
        char *block = (char *)s.block->block;
        int64_t end = ((int64_t)s.top + 1) * (int64_t)sizeof(ScriptValue);
        if (end <= ((const ScriptStackHeader *)block)->capacity) {
            memcpy(block + end - (int64_t)sizeof(ScriptValue), &value, sizeof value);
            s.top++;
            return true;
        }
    }
    if (Script_StackPush(&s, &value, 1) < 0) {
        Script_ReleaseValue(&value);
        Script_SetOutOfMemory(r.ctx);
        return false;
    }
    return true;
}

// Pushes a copy (references taken).
bool push_copy(Run &r, const ScriptValue &value)
{
    ScriptValue copy;
    Script_CopyValue(&value, &copy);
    return push_owned(r, copy);
}

// Drops the top n values (at most the frame's), releasing them.
void pop_values(Run &r, int32_t n)
{
    ScriptValueStack &s = stack_of(r);
    if (n > s.top - s.base)
        n = s.top - s.base;
    const ScriptValue undefined = Script_Undefined();
    for (; n > 0; n--) {
        // Plain copies: the block cannot move before the release below.
        char *at = (char *)s.block->block + (int64_t)(s.top - 1) * (int64_t)sizeof(ScriptValue);
        ScriptValue value;
        memcpy(&value, at, sizeof value);
        memcpy(at, &undefined, sizeof undefined);
        s.top--;
        Script_ReleaseValue(&value);
    }
}

// Replaces the top n values by value (its references pass over).
void replace_top(Run &r, int32_t n, const ScriptValue &value)
{
    if (n <= 0) {
        push_owned(r, value);
        return;
    }
    pop_values(r, n - 1);
    put_value(r, 1, value);
}

void pop_all(Run &r) { pop_values(r, depth(r)); }

void drop_object_ref(ScriptEngine *engine, const ScriptValue &value)
{
    if (value.type == SCRIPT_OBJECT && value.index)
        Script_RefObject(engine, value.index, -1);
}

// The completion value becomes value (its references pass over).
void set_completion(Run &r, const ScriptValue &value)
{
    ScriptValue old = r.c->completion;
    r.c->completion = value;
    drop_object_ref(r.engine, old);
    Script_ReleaseValue(&old);
}

// Code the interpreter cannot run (the compiler never makes it): the run
// ends with an internal fault, unless a fault already ended it.
void internal_fault(Run &r) { Script_SetFault(r.c, SCRIPT_STATE_INTERNAL_FAULT); }

bool interrupted(Run &r) { return (r.c->flags & INTERRUPT_FLAGS) != 0; }

// The global object: the object of the scope chain's last link.
int32_t global_object(Run &r)
{
    HeapHandle link = r.c->frame.scope;
    int32_t object = 0;
    while (link) {
        ScriptScopeLink *record = (ScriptScopeLink *)link->block;
        object = record->object;
        link = record->next;
    }
    if (!object && r.c->realm)
        object = ((ScriptRealm *)r.c->realm->block)->global;
    return object;
}

// The realm holder of the running code.
int32_t holder_of(Run &r)
{
    if (r.c->frame.callee_holder)
        return r.c->frame.callee_holder;
    return r.c->realm ? ((ScriptRealm *)r.c->realm->block)->holder : 0;
}

int32_t first_scope_object(Run &r)
{
    HeapHandle link = r.c->frame.scope;
    return link ? ((ScriptScopeLink *)link->block)->object : 0;
}

void throw_type(Run &r, const char *format, const char *text)
{
    Script_ThrowFormat(r.ctx, SCRIPT_TYPE_ERROR, format, text);
}

void throw_undefined_name(Run &r, Atom atom)
{
    Script_ThrowFormat(r.ctx, SCRIPT_REFERENCE_ERROR, "%F is not defined.", atom);
}

// A new string value of the text, or false with out of memory set.
bool new_string(Run &r, const char *text, int32_t length, ScriptValue *out)
{
    ScriptString s = Script_NewString(text, length);
    if (!s) {
        Script_SetOutOfMemory(r.ctx);
        return false;
    }
    *out = Script_StringValue(s);
    return true;
}

// An object for a value: the value itself when it is one, else a temporary
// wrapper. The answer carries one host reference; 0 with the error raised.
int32_t to_object(Run &r, const ScriptValue &value)
{
    return Script_ToObject(r.ctx, holder_of(r), SCRIPT_GEN_YOUNG, &value);
}

// The operand `back` places below the top made primitive with the hint:
// true when it is (or its conversion was refused), false when a method call
// was started or an error raised (the instruction then runs again).
bool make_primitive(Run &r, int32_t back, int32_t hint)
{
    if (peek(r, back).type != SCRIPT_OBJECT)
        return true;
    Script_UnpinCode(r.ctx);
    int answer = Script_ArgIsPrimitive(r.ctx, &stack_of(r), arg_index(r, back), hint);
    Script_PinCode(r.ctx);
    return answer == 1;
}

// ---------------------------------------------------------------------------
// Moving on

void advance(Run &r, int32_t n)
{
    r.c->frame.instruction = r.index + n;
    r.c->frame.stack.conversion = 0;
    r.c->frame.stack.converting = 0;
}

// Jumps within the frame.
void jump(Run &r, int32_t target)
{
    if (target < 0) {
        advance(r, 1);
        return;
    }
    r.c->frame.instruction = target;
    r.c->frame.stack.conversion = 0;
    r.c->frame.stack.converting = 0;
}

// Jumps leaving `leave` block frames (running finally blocks on the way).
void jump_through(Run &r, int32_t target, int32_t leave)
{
    set_completion(r, Script_Undefined());
    r.c->jump_target = target;
    r.c->remaining_blocks = leave;
    if (leave > 0) {
        r.c->frame.instruction = r.index;
        Script_Unwind(r.ctx, r.c, SCRIPT_COMPLETE_JUMP);
        r.c->frame.stack.conversion = 0;
        r.c->frame.stack.converting = 0;
        return;
    }
    jump(r, target);
    r.c->error_state = SCRIPT_STATE_NORMAL;
}

// Ends an expression jump: completion value undefined, state normal.
void expression_jump(Run &r, int32_t target)
{
    set_completion(r, Script_Undefined());
    r.c->error_state = SCRIPT_STATE_NORMAL;
    jump(r, target);
}

// Pushes a block frame of the kind over the current frame; the block
// continues at the next instruction with the given scope.
bool push_block(Run &r, int32_t kind, HeapHandle scope)
{
    ScriptFrame block = r.c->frame;
    block.kind = kind;
    block.scope = scope;
    block.instruction = r.index + 1;
    block.stack.conversion = 0;
    block.stack.converting = 0;
    std::memset(block.state, 0, sizeof block.state);
    std::memset(&block.pending_value, 0, sizeof block.pending_value);
    block.pending_value = Script_Undefined();
    block.pending_target = 0;
    block.pending_blocks = 0;
    r.c->frame.instruction = r.index + 1;
    return Script_PushFrame(r.c, &block) == 1;
}

// ---------------------------------------------------------------------------
// Names and references

// Looks a name up along the scope chain: true with the value, false with a
// ReferenceError raised (or another error pending).
bool lookup_name(Run &r, const ScriptInstr &in, ScriptValue *out)
{
    ScriptVariableRef ref = {in.op1, in.atom, in.op3};
    return Script_LookupVariable(r.ctx, r.c->frame.scope, &ref, out) == 1;
}

// The scope object that holds the name (searching prototypes too), or 0.
int32_t find_base(Run &r, const ScriptInstr &in)
{
    if (in.op1 & CODE_OP_SLOT)
        return first_scope_object(r);
    for (HeapHandle link = r.c->frame.scope; link; link = ((ScriptScopeLink *)link->block)->next) {
        int32_t object = ((ScriptScopeLink *)link->block)->object;
        if (Script_HasProperty(r.ctx, object, in.atom))
            return object;
        if (r.c->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT))
            return 0;
    }
    return 0;
}

bool is_increment(int32_t code) { return code == SC_PREINC || code == SC_POSTINC; }
bool is_prefix(int32_t code) { return code == SC_PREINC || code == SC_PREDEC; }

// The in-place increment routine: changes a number value by +-1 and
// answers the expression's result in *argument2; refuses anything else.
struct InPlace {
    int32_t code;
    ScriptRealmHandle realm;
};

int increment_in_place(ScriptValue *value, uint32_t attributes, void *argument1, void *argument2)
{
    const InPlace *how = (const InPlace *)argument1;
    ScriptValue *result = (ScriptValue *)argument2;
    if (!Script_IsNumber(*value) || (attributes & (SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_DELETED)))
        return SCRIPT_NOT_HELD;
    ScriptValue one = Script_Int(is_increment(how->code) ? 1 : -1);
    ScriptValue changed;
    Script_NumberAdd(value, &one, how->realm, &changed);
    *result = is_prefix(how->code) ? changed : *value;
    *value = changed;
    return SCRIPT_OK;
}

// Tries ++/-- on a variable without making a reference: true with the
// result when it was done.
bool increment_variable(Run &r, int32_t base, const ScriptInstr &in, int32_t code, ScriptValue *result)
{
    InPlace how = {code, r.c->realm};
    if (in.op1 & CODE_OP_SLOT) {
        HeapHandle link = r.c->frame.scope;
        HeapHandle table = link ? ((ScriptScopeLink *)link->block)->variables : nullptr;
        if (table && in.op3 >= 0) {
            // In place: number arithmetic allocates nothing, so the table stays put.
            ScriptValue *at = (ScriptValue *)((char *)table->block + in.op3);
            int answer = at->type == SCRIPT_DELAYED
                             ? SCRIPT_NOT_HELD
                             : increment_in_place(at, 0, &how, result);
            if (answer == SCRIPT_OK)
                return true;
        }
    }
    const ScriptClass *cls = Script_ObjectClass(r.engine, base);
    if (!cls || !cls->update_own)
        return false;
    return cls->update_own(r.ctx, base, in.atom, increment_in_place, &how, result) == SCRIPT_OK;
}

// Pushes a reference: base (or null), the name with a new atom reference,
// and an undefined slot.
void push_reference(Run &r, int32_t base, Atom atom)
{
    ScriptValue values[REFERENCE_VALUES];
    values[0] = base ? Script_ObjectValue(r.engine, base) : Script_Null();
    values[1] = Script_Undefined();
    values[1].type = SCRIPT_LEFT_ID;
    values[1].atom = atom;
    values[2] = Script_Undefined();
    Atom_AddRef(atom, 1);
    if (Script_StackPush(&stack_of(r), values, REFERENCE_VALUES) < 0) {
        Atom_AddRef(atom, -1);
        Script_SetOutOfMemory(r.ctx);
    }
}

// Reads the reference whose base is `back` places below the top: false
// when the entries are not a reference.
bool read_reference(Run &r, int32_t back, int32_t *base, Atom *atom)
{
    return Script_ArgReference(&stack_of(r), arg_index(r, back), base, atom) == 1;
}

// ---------------------------------------------------------------------------
// Handlers

void run_constant(Run &r)
{
    const ScriptInstr &in = r.in;
    ScriptValue v = Script_Undefined();
    v.type = in.code;
    switch (in.code) {
    case SC_DOUBLE: v.number = in.number; break;
    case SC_INT:
    case SC_BOOLEAN: v.integer = in.op1; break;
    case SC_STRING:
    case SC_STRING2: v.type = SCRIPT_STRING; v.string = in.string; break;
    case SC_OBJECT: v = Script_ObjectValue(r.engine, in.op3); break;
    default: break;
    }
    if (push_copy(r, v))
        advance(r, 1);
}

// Reads a property of an object base through the prototype chain; false
// when the read raised an error or asked for a pause (the value released).
bool read_member(Run &r, int32_t object, Atom atom, ScriptValue *out)
{
    Script_GetProperty(r.ctx, object, atom, out);
    if (interrupted(r)) {
        Script_ReleaseValue(out);
        *out = Script_Undefined();
        return false;
    }
    return true;
}

// Reads the property named atom of any value (objects directly, primitives
// through a temporary object).
bool read_any(Run &r, const ScriptValue &base, Atom atom, ScriptValue *out)
{
    if (base.type == SCRIPT_OBJECT)
        return read_member(r, base.index, atom, out);
    int32_t object = to_object(r, base);
    if (!object)
        return false;
    bool ok = read_member(r, object, atom, out);
    Script_RefObject(r.engine, object, -1);
    return ok;
}

void run_dotid(Run &r)
{
    const ScriptInstr &in = r.in;
    bool dot_follows = r.index + 1 < r.pin.count &&
                       CodeBlock_Get(&r.pin.cursor, r.index + 1)->code == SC_DOT;
    if (!dot_follows) {
        ScriptValue name = Script_Undefined();
        name.type = SCRIPT_LEFT_ID;
        name.atom = in.atom;
        if (push_copy(r, name))
            advance(r, 1);
        return;
    }
    ScriptValue value;
    if (!read_any(r, peek(r, 1), in.atom, &value))
        return;
    put_value(r, 1, value);
    advance(r, 2);
}

// The operators the pairing fast path may apply (two-operand "+" is not one).
bool pairable(int32_t code)
{
    switch (code) {
    case SC_NE: case SC_STRICT_NE: case SC_MOD: case SC_BITAND: case SC_MUL: case SC_COMMA:
    case SC_DIV: case SC_LESS: case SC_SHL: case SC_LESS_EQ: case SC_EQ: case SC_STRICT_EQ:
    case SC_GREATER: case SC_GREATER_EQ: case SC_SHR: case SC_USHR: case SC_BITXOR: case SC_BITOR:
    case SC_SUB:
        return true;
    default:
        return false;
    }
}

// The instruction `ahead` places after the current one, or null past the end.
const ScriptInstr *instruction_ahead(Run &r, int32_t ahead)
{
    int32_t i = r.index + ahead;
    return i < r.pin.count ? CodeBlock_Get(&r.pin.cursor, i) : nullptr;
}

// The value a constant instruction of code 0 to 9 pushes (references taken).
ScriptValue constant_value(Run &r, const ScriptInstr &in)
{
    ScriptValue v = Script_Undefined();
    v.type = in.code;
    if (in.code == SC_DOUBLE)
        v.number = in.number;
    else if (in.code == SC_INT || in.code == SC_BOOLEAN)
        v.integer = in.op1;
    else if (in.code == SC_STRING)
        v.string = in.string;
    ScriptValue copy;
    Script_CopyValue(&v, &copy);
    (void)r;
    return copy;
}

// Pushes the operands fetched so far and goes on after them.
void push_fetched(Run &r, const ScriptValue *values, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (!push_owned(r, values[i])) {
            for (int32_t j = i + 1; j < n; j++) {
                ScriptValue rest = values[j];
                Script_ReleaseValue(&rest);
            }
            return;
        }
    }
    advance(r, n);
}

// SC_ID first of an operand pair: operand, operand, operator (and the
// SC_JT / SC_JF that tests its result) in one step when both operands are
// primitive; otherwise what the instructions one by one would do.
void run_pair(Run &r)
{
    ScriptValue operands[2];
    if (!lookup_name(r, r.in, &operands[0]))
        return;
    if (operands[0].type == SCRIPT_OBJECT) {
        push_fetched(r, operands, 1);
        return;
    }
    const ScriptInstr *second = instruction_ahead(r, 1);
    if (!second) {
        push_fetched(r, operands, 1);
        return;
    }
    ScriptInstr next = *second;
    if (next.code >= SC_NAN && next.code <= SC_STRING) {
        operands[1] = constant_value(r, next);
    } else if (next.code == SC_ID) {
        if (!lookup_name(r, next, &operands[1])) {
            // The second look-up raised or asked for a pause: it runs again
            // on its own.
            push_fetched(r, operands, 1);
            return;
        }
    } else {
        push_fetched(r, operands, 1);
        return;
    }
    const ScriptInstr *after = instruction_ahead(r, 2);
    if (operands[1].type == SCRIPT_OBJECT || !after || !pairable(after->code) || interrupted(r)) {
        push_fetched(r, operands, 2);
        return;
    }
    ScriptInstr op = *after;
    ScriptValue result;
    int ok = Script_BinaryOperation(r.ctx, op.code, &operands[0], &operands[1], &result);
    Script_ReleaseValue(&operands[0]);
    Script_ReleaseValue(&operands[1]);
    if (!ok)
        return;
    const ScriptInstr *test = (op.op1 & CODE_OP_TESTED) ? instruction_ahead(r, 3) : nullptr;
    if (test && (test->code == SC_JT || test->code == SC_JF)) {
        ScriptInstr jump_in = *test;
        bool truth = Script_ToBoolean(&result) != 0;
        Script_ReleaseValue(&result);
        r.index += 3;
        if (truth == (jump_in.code == SC_JT)) {
            jump_through(r, jump_in.op1, (int32_t)jump_in.op2);
            if (!Script_IsFault(r.c->error_state))
                pop_all(r);
        } else {
            advance(r, 1);
        }
        return;
    }
    if (push_owned(r, result))
        advance(r, 3);
}

void run_id(Run &r)
{
    if (r.in.op1 & CODE_OP_FIRST) {
        run_pair(r);
        return;
    }
    ScriptValue value;
    if (!lookup_name(r, r.in, &value))
        return;
    if (push_owned(r, value))
        advance(r, 1);
}

void run_leftid(Run &r)
{
    const ScriptInstr &in = r.in;
    int32_t base = find_base(r, in);
    if (r.c->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT))
        return;
    if ((in.op1 & CODE_OP_IN_PLACE) && base && r.index + 1 < r.pin.count) {
        ScriptInstr next = *CodeBlock_Get(&r.pin.cursor, r.index + 1);
        ScriptValue result;
        if (increment_variable(r, base, in, next.code, &result)) {
            if ((next.op1 & CODE_OP_UNUSED) && r.index + 2 < r.pin.count) {
                ScriptInstr after = *CodeBlock_Get(&r.pin.cursor, r.index + 2);
                if (after.code == SC_JMP) {
                    r.index += 2;
                    jump_through(r, after.op1, (int32_t)after.op2);
                    if (!Script_IsFault(r.c->error_state))
                        pop_all(r);
                    return;
                }
            }
            if (push_owned(r, result))
                advance(r, 2);
            return;
        }
    }
    push_reference(r, base, in.atom);
    if (!interrupted(r))
        advance(r, 1);
}

// A key turned into a property name: the atom with one reference, or null
// with out of memory set.
Atom key_atom(Run &r, const ScriptValue &key)
{
    if (key.type == SCRIPT_LEFT_ID) {
        Atom_AddRef(key.atom, 1);
        return key.atom;
    }
    Atom atom = key.type == SCRIPT_INT && key.integer >= 0 ? Script_IndexAtom(r.engine, (uint32_t)key.integer)
                                                          : Script_ValueToAtom(&key);
    if (!atom)
        Script_SetOutOfMemory(r.ctx);
    return atom;
}

bool undefined_or_null(const ScriptValue &v) { return v.type == SCRIPT_UNDEFINED || v.type == SCRIPT_NULL; }

void run_dot(Run &r)
{
    ScriptValue base = peek(r, 2);
    if (undefined_or_null(base)) {
        throw_type(r, "%s has no properties.", Script_TypeName(&base));
        return;
    }
    if (!make_primitive(r, 1, SCRIPT_HINT_STRING))
        return;
    ScriptValue key = peek(r, 1);
    ScriptValue value;
    // An own element of a dense array read by integer: no name needed.
    if (base.type == SCRIPT_OBJECT && key.type == SCRIPT_INT && key.integer >= 0 &&
        Elements_GetOwn(r.engine, base.index, (uint32_t)key.integer, &value)) {
        replace_top(r, 2, value);
        advance(r, 1);
        return;
    }
    Atom atom = key_atom(r, key);
    if (!atom)
        return;
    bool ok = read_any(r, base, atom, &value);
    Atom_AddRef(atom, -1);
    if (!ok)
        return;
    replace_top(r, 2, value);
    advance(r, 1);
}

// The wrapper object of a string base: the context's cached wrapper when it
// holds this string (the entry is emptied), else a new one. One host
// reference; 0 with the error raised.
int32_t string_wrapper(Run &r, const ScriptValue &base)
{
    ScriptWrapperCacheEntry &entry =
        r.c->wrappers[((uintptr_t)base.string >> 3) & (SCRIPT_WRAPPER_CACHE - 1)];
    if (entry.wrapper && entry.string == base.string) {
        int32_t wrapper = entry.wrapper;
        entry.wrapper = 0;
        entry.string = nullptr;
        Script_RefObject(r.engine, wrapper, 1);
        return wrapper;
    }
    // A temporary wrapper: reusable until something makes it escape.
    return Script_ToObject(r.ctx, holder_of(r), SCRIPT_GEN_YOUNG | SCRIPT_GEN_TEMP_WRAPPER, &base);
}

void run_propref(Run &r)
{
    ScriptValue base = peek(r, 2);
    if (undefined_or_null(base)) {
        throw_type(r, "%s has no properties.", Script_TypeName(&base));
        return;
    }
    if (!make_primitive(r, 1, SCRIPT_HINT_STRING))
        return;
    ScriptValue key = peek(r, 1);
    Atom atom = key_atom(r, key);
    if (!atom)
        return;
    int32_t object = base.type == SCRIPT_OBJECT ? base.index
                     : base.type == SCRIPT_STRING ? string_wrapper(r, base)
                                                  : to_object(r, base);
    if (!object) {
        Atom_AddRef(atom, -1);
        return;
    }
    ScriptValue name = Script_Undefined();
    name.type = SCRIPT_LEFT_ID;
    name.atom = atom;  // the reference passes to the stack
    put_value(r, 2, Script_ObjectValue(r.engine, object));
    put_value(r, 1, name);
    // The stack now keeps the object; a temporary wrapper loses its creator's reference.
    if (base.type != SCRIPT_OBJECT)
        Script_RefObject(r.engine, object, -1);
    if (push_owned(r, Script_Undefined()))
        advance(r, 1);
}

void run_define(Run &r)
{
    if (depth(r) < 3) {
        internal_fault(r);
        return;
    }
    ScriptValue object = peek(r, 3);
    if (object.type != SCRIPT_OBJECT) {
        internal_fault(r);
        return;
    }
    Atom atom = key_atom(r, peek(r, 2));
    if (!atom)
        return;
    ScriptValue value = peek(r, 1);
    Script_Assign(r.ctx, object.index, atom, &value);
    Atom_AddRef(atom, -1);
    if (interrupted(r))
        return;
    pop_values(r, 2);
    advance(r, 1);
}

// Resolves the base of a reference for a store: the global object for a
// null base.
int32_t store_base(Run &r, int32_t base) { return base ? base : global_object(r); }

void run_assign(Run &r)
{
    if (!(r.in.op1 & CODE_OP_REFERENCE) || depth(r) < REFERENCE_VALUES + 1) {
        Script_ThrowBadAssignment(r.ctx);
        return;
    }
    int32_t base;
    Atom atom;
    if (!read_reference(r, 4, &base, &atom)) {
        Script_ThrowBadAssignment(r.ctx);
        return;
    }
    base = store_base(r, base);
    uint32_t attributes = 0;
    if (Script_GetPropertyFlags(r.ctx, base, atom, &attributes) != SCRIPT_OK || interrupted(r))
        return;
    ScriptValueStack &s = stack_of(r);
    if (s.conversion == 0) {
        ScriptValue value = peek(r, 1), copy;
        Script_CopyValue(&value, &copy);
        put_value(r, 2, copy);
    }
    uint32_t typed = attributes & ATTR_TYPED_MASK;
    // An array's length takes a number: an object goes through its valueOf first.
    if (atom == r.engine->atoms[SCRIPT_ATOM_LENGTH] && Script_ObjectClass(r.engine, base) &&
        Script_ObjectClass(r.engine, base)->id == SCRIPT_CLASS_ARRAY)
        typed = ATTR_TYPED_NUMBER;
    if (typed == ATTR_TYPED_STRING || typed == ATTR_TYPED_NUMBER) {
        if (!make_primitive(r, 2, typed == ATTR_TYPED_STRING ? SCRIPT_HINT_STRING : SCRIPT_HINT_NUMBER))
            return;
    }
    if (!(attributes & SCRIPT_ATTR_READ_ONLY)) {
        const ScriptClass *cls = Script_ObjectClass(r.engine, base);
        ScriptValue value = peek(r, 2);
        int answer = cls && cls->put ? cls->put(r.ctx, base, atom, &value, attributes & SCRIPT_ATTR_OWN) : 0;
        if (answer == SCRIPT_CALL_STARTED) {
            // The slot keeps the value for the run after the call.
            stack_of(r).conversion = 2 * arg_index(r, 2) + 1;
            return;
        }
        if (interrupted(r))
            return;
    }
    ScriptValue assigned = peek(r, 1), result;
    Script_CopyValue(&assigned, &result);
    replace_top(r, REFERENCE_VALUES + 1, result);
    advance(r, 1);
}

int32_t compound_operator(int32_t code)
{
    switch (code) {
    case SC_MOD_ASSIGN: return SC_MOD;
    case SC_BITAND_ASSIGN: return SC_BITAND;
    case SC_MUL_ASSIGN: return SC_MUL;
    case SC_ADD_ASSIGN: return SC_ADD;
    case SC_SUB_ASSIGN: return SC_SUB;
    case SC_DIV_ASSIGN: return SC_DIV;
    case SC_SHL_ASSIGN: return SC_SHL;
    case SC_SHR_ASSIGN: return SC_SHR;
    case SC_USHR_ASSIGN: return SC_USHR;
    case SC_BITXOR_ASSIGN: return SC_BITXOR;
    case SC_BITOR_ASSIGN: return SC_BITOR;
    default: return -1;
    }
}

void run_compound(Run &r)
{
    int32_t op = compound_operator(r.in.code);
    if (op < 0 || depth(r) < REFERENCE_VALUES + 1) {
        internal_fault(r);
        return;
    }
    int32_t base;
    Atom atom;
    if (!(r.in.op1 & CODE_OP_REFERENCE) || !read_reference(r, 4, &base, &atom)) {
        Script_ThrowBadAssignment(r.ctx);
        return;
    }
    if (stack_of(r).conversion == 0) {
        if (!base) {
            throw_undefined_name(r, atom);
            return;
        }
        ScriptValue current;
        Script_GetProperty(r.ctx, base, atom, &current);
        if (interrupted(r)) {
            Script_ReleaseValue(&current);
            return;
        }
        put_value(r, 2, current);
    }
    int32_t hint = op == SC_ADD ? SCRIPT_HINT_NONE : SCRIPT_HINT_NUMBER;
    if (!make_primitive(r, 2, hint) || !make_primitive(r, 1, hint))
        return;
    ScriptValue left = peek(r, 2), right = peek(r, 1), result;
    if (!Script_BinaryOperation(r.ctx, op, &left, &right, &result))
        return;
    put_value(r, 1, result);
    ScriptValue stored = peek(r, 1);
    Script_Assign(r.ctx, store_base(r, base), atom, &stored);
    if (r.c->flags & (SCRIPT_CTX_FAULT | SCRIPT_CTX_EXCEPTION))
        return;
    ScriptValue copy;
    Script_CopyValue(&stored, &copy);
    replace_top(r, REFERENCE_VALUES + 1, copy);
    advance(r, 1);
}

void run_incdec(Run &r)
{
    int32_t code = r.in.code;
    int32_t base;
    Atom atom;
    if (!(r.in.op1 & CODE_OP_REFERENCE) || depth(r) < REFERENCE_VALUES ||
        !read_reference(r, 3, &base, &atom)) {
        Script_ThrowBadAssignment(r.ctx);
        return;
    }
    ScriptValue result;
    if (stack_of(r).conversion == 0) {
        if (!base) {
            throw_undefined_name(r, atom);
            return;
        }
        InPlace how = {code, r.c->realm};
        const ScriptClass *cls = Script_ObjectClass(r.engine, base);
        if (cls && cls->update_own &&
            cls->update_own(r.ctx, base, atom, increment_in_place, &how, &result) == SCRIPT_OK) {
            replace_top(r, REFERENCE_VALUES, result);
            advance(r, 1);
            return;
        }
        if (interrupted(r))
            return;
        ScriptValue current;
        Script_GetProperty(r.ctx, base, atom, &current);
        if (interrupted(r)) {
            Script_ReleaseValue(&current);
            return;
        }
        put_value(r, 1, current);
    }
    ScriptValue old = peek(r, 1);
    if (!Script_IsNumber(old)) {
        Script_UnpinCode(r.ctx);
        int ok = Script_ArgNumber(r.ctx, &stack_of(r), arg_index(r, 1), &old);
        Script_PinCode(r.ctx);
        if (!ok)
            return;
    }
    ScriptValue one = Script_Int(is_increment(code) ? 1 : -1), changed;
    Script_NumberAdd(&old, &one, r.c->realm, &changed);
    Script_Assign(r.ctx, store_base(r, base), atom, &changed);
    if (r.c->flags & (SCRIPT_CTX_FAULT | SCRIPT_CTX_EXCEPTION))
        return;
    replace_top(r, REFERENCE_VALUES, is_prefix(code) ? changed : old);
    advance(r, 1);
}

// SC_VOID with CODE_OP_KEEP: eval code's completion value so far becomes
// the top, which is popped; without a slot the top stays, the last value
// on the stack being the completion then.
void keep_completion(Run &r)
{
    if (r.c->frame.flags & SCRIPT_FRAME_COMPLETION_SLOT) {
        ScriptValueStack &s = stack_of(r);
        int32_t slot = s.base - 1;   // block frames share the call frame's stack base
        ScriptValue *block = (ScriptValue *)Heap_Lock(s.block);
        ScriptValue old = block[slot];
        block[slot] = block[s.top - 1];
        block[s.top - 1] = Script_Undefined();
        Heap_Unlock(s.block);
        s.top--;
        Script_ReleaseValue(&old);
    }
    advance(r, 1);
}

void run_unary(Run &r)
{
    int32_t code = r.in.code;
    if (depth(r) < 1) {
        internal_fault(r);
        return;
    }
    if (code == SC_VOID && (r.in.op1 & CODE_OP_KEEP)) {
        keep_completion(r);
        return;
    }
    if ((code == SC_PLUS || code == SC_NEG || code == SC_BITNOT) &&
        !make_primitive(r, 1, SCRIPT_HINT_NUMBER))
        return;
    ScriptValue operand = peek(r, 1), result;
    if (!Script_UnaryOperation(code, &operand, r.c->realm, &result)) {
        internal_fault(r);
        return;
    }
    put_value(r, 1, result);
    advance(r, 1);
}

bool is_object(const ScriptValue &v) { return v.type == SCRIPT_OBJECT; }
bool is_simple_primitive(const ScriptValue &v)
{
    return Script_IsNumber(v) || Script_IsString(v) || v.type == SCRIPT_BOOLEAN;
}

// The conversions before a two-operand operator: true when both operands
// are ready.
bool binary_operands_ready(Run &r, int32_t code)
{
    switch (code) {
    case SC_EQ:
    case SC_NE: {
        ScriptValue a = peek(r, 2), b = peek(r, 1);
        if (is_object(a) && is_simple_primitive(b))
            return make_primitive(r, 2, SCRIPT_HINT_NONE);
        if (is_object(b) && is_simple_primitive(a))
            return make_primitive(r, 1, SCRIPT_HINT_NONE);
        return true;
    }
    case SC_STRICT_EQ:
    case SC_STRICT_NE:
    case SC_COMMA:
        return true;
    case SC_ADD:
        return make_primitive(r, 2, SCRIPT_HINT_NONE) && make_primitive(r, 1, SCRIPT_HINT_NONE);
    default:
        return make_primitive(r, 2, SCRIPT_HINT_NUMBER) && make_primitive(r, 1, SCRIPT_HINT_NUMBER);
    }
}

void run_binary(Run &r)
{
    int32_t code = r.in.code;
    if (depth(r) < 2) {
        internal_fault(r);
        return;
    }
    if (!binary_operands_ready(r, code))
        return;
    ScriptValue a = peek(r, 2), b = peek(r, 1), result;
    if (!Script_BinaryOperation(r.ctx, code, &a, &b, &result))
        return;
    if (interrupted(r)) {
        Script_ReleaseValue(&result);
        return;
    }
    replace_top(r, 2, result);
    advance(r, 1);
}

void run_in(Run &r)
{
    if (depth(r) < 2) {
        internal_fault(r);
        return;
    }
    ScriptValue object = peek(r, 1);
    if (!is_object(object)) {
        throw_type(r, "%s", "Right operand of the 'in' operator is not an object.");
        return;
    }
    if (!make_primitive(r, 2, SCRIPT_HINT_STRING))
        return;
    Atom atom = key_atom(r, peek(r, 2));
    if (!atom)
        return;
    int has = Script_HasProperty(r.ctx, object.index, atom);
    Atom_AddRef(atom, -1);
    if (interrupted(r))
        return;
    replace_top(r, 2, Script_Bool(has));
    advance(r, 1);
}

void run_instanceof(Run &r)
{
    if (depth(r) < 2) {
        internal_fault(r);
        return;
    }
    ScriptValue constructor = peek(r, 1);
    const ScriptClass *cls = is_object(constructor) ? Script_ObjectClass(r.engine, constructor.index) : nullptr;
    if (!cls || !cls->has_instance) {
        throw_type(r, "%s", "Right operand of the 'instanceof' operator is not a function.");
        return;
    }
    ScriptValue value = peek(r, 2);
    int answer = cls->has_instance(r.ctx, constructor.index, &value);
    if (interrupted(r))
        return;
    replace_top(r, 2, Script_Bool(answer == 1));
    advance(r, 1);
}

void run_delete(Run &r)
{
    if (!(r.in.op1 & CODE_OP_REFERENCE)) {
        if (depth(r) < 1) {
            internal_fault(r);
            return;
        }
        put_value(r, 1, Script_Bool(1));
        advance(r, 1);
        return;
    }
    int32_t base;
    Atom atom;
    if (depth(r) < REFERENCE_VALUES || !read_reference(r, 3, &base, &atom)) {
        internal_fault(r);
        return;
    }
    int answer = 1;
    if (base) {
        const ScriptClass *cls = Script_ObjectClass(r.engine, base);
        answer = cls && cls->remove ? cls->remove(r.ctx, base, atom) : 1;
        if (interrupted(r))
            return;
    }
    replace_top(r, REFERENCE_VALUES, Script_Bool(answer != 0));
    advance(r, 1);
}

void run_typeof(Run &r)
{
    ScriptValue value = Script_Undefined();
    int32_t consumed = 1;
    if (r.in.op1 & CODE_OP_REFERENCE) {
        int32_t base;
        Atom atom;
        if (depth(r) < REFERENCE_VALUES || !read_reference(r, 3, &base, &atom)) {
            internal_fault(r);
            return;
        }
        consumed = REFERENCE_VALUES;
        if (base) {
            Script_GetProperty(r.ctx, base, atom, &value);
            if (interrupted(r)) {
                Script_ReleaseValue(&value);
                return;
            }
        }
    } else {
        if (depth(r) < 1) {
            internal_fault(r);
            return;
        }
        ScriptValue top = peek(r, 1);
        Script_CopyValue(&top, &value);
    }
    const char *name = Script_TypeName(&value);
    Script_ReleaseValue(&value);
    ScriptValue text;
    if (!new_string(r, name, (int32_t)std::strlen(name), &text))
        return;
    replace_top(r, consumed, text);
    advance(r, 1);
}

// ---------------------------------------------------------------------------
// Control

void run_conditional_jump(Run &r)
{
    if (depth(r) < 1) {
        internal_fault(r);
        return;
    }
    ScriptValue top = peek(r, 1);
    bool truth = Script_ToBoolean(&top) != 0;
    pop_values(r, 1);
    if (truth == (r.in.code == SC_JT)) {
        jump_through(r, r.in.op1, (int32_t)r.in.op2);
        if (!Script_IsFault(r.c->error_state))
            pop_all(r);
    } else {
        advance(r, 1);
    }
}

void run_jmp(Run &r)
{
    jump_through(r, r.in.op1, (int32_t)r.in.op2);
    if (!Script_IsFault(r.c->error_state))
        pop_all(r);
}

void run_and_or(Run &r)
{
    if (depth(r) < 1) {
        internal_fault(r);
        return;
    }
    ScriptValue top = peek(r, 1);
    bool truth = Script_ToBoolean(&top) != 0;
    bool decides = r.in.code == SC_AND ? !truth : truth;
    if (decides) {
        expression_jump(r, r.in.op1);
        return;
    }
    pop_values(r, 1);
    set_completion(r, Script_Undefined());
    r.c->error_state = SCRIPT_STATE_NORMAL;
    advance(r, 1);
}

void run_question(Run &r)
{
    if (depth(r) < 1) {
        internal_fault(r);
        return;
    }
    ScriptValue top = peek(r, 1);
    bool truth = Script_ToBoolean(&top) != 0;
    pop_values(r, 1);
    set_completion(r, Script_Undefined());
    r.c->error_state = SCRIPT_STATE_NORMAL;
    if (truth)
        advance(r, 1);
    else
        jump(r, r.in.op1);
}

void run_case(Run &r)
{
    if (depth(r) < 2) {
        internal_fault(r);
        return;
    }
    ScriptValue a = peek(r, 2), b = peek(r, 1), equal;
    Script_StrictEquals(&a, &b, &equal);
    if (equal.integer) {
        expression_jump(r, r.in.op1);
        pop_all(r);
        return;
    }
    set_completion(r, Script_Undefined());
    r.c->error_state = SCRIPT_STATE_NORMAL;
    pop_values(r, 1);
    advance(r, 1);
}

// ---------------------------------------------------------------------------
// Blocks

void run_with(Run &r)
{
    if (depth(r) < 1) {
        internal_fault(r);
        return;
    }
    int32_t object = to_object(r, peek(r, 1));
    if (!object)
        return;
    HeapHandle link = Script_NewScopeLink(object, r.c->frame.scope);
    if (!link) {
        Script_RefObject(r.engine, object, -1);
        Script_SetOutOfMemory(r.ctx);
        return;
    }
    pop_values(r, 1);
    // The link keeps the object's host reference until the block is left.
    if (!push_block(r, SCRIPT_FRAME_WITH, link)) {
        Script_RefObject(r.engine, object, -1);
        Script_ReleaseScopeLink(link);
    }
}

void run_popwith(Run &r)
{
    set_completion(r, Script_Undefined());
    r.c->frame.instruction = r.index;
    Script_Unwind(r.ctx, r.c, SCRIPT_COMPLETE_LEAVE_WITH);
    if (!Script_IsFault(r.c->error_state))
        advance(r, 1);
}

void run_try(Run &r)
{
    if (!push_block(r, SCRIPT_FRAME_TRY, r.c->frame.scope))
        return;
    ScriptFrame &frame = r.c->frame;
    frame.state[0] = r.in.op1;
    frame.state[1] = (int32_t)r.in.op2;
    frame.state[2] = SCRIPT_COMPLETE_NORMAL;
}

void run_catch(Run &r)
{
    ScriptFrame &frame = r.c->frame;
    if (r.c->error_state != SCRIPT_STATE_CAUGHT) {
        // The try block ended normally: on to its finally part.
        frame.state[2] = SCRIPT_COMPLETE_NORMAL;
        jump(r, (int32_t)frame.state[1]);
        return;
    }
    int32_t object = Script_NewObjectFrom(r.ctx, holder_of(r), SCRIPT_GEN_YOUNG);
    if (!object)
        return;
    if (!Script_PutProperty(r.ctx, object, r.in.atom, &r.c->completion,
                            CATCH_ATTRIBUTES)) {
        Script_RefObject(r.engine, object, -1);
        return;
    }
    HeapHandle link = Script_NewScopeLink(object, r.c->frame.scope);
    if (!link) {
        Script_RefObject(r.engine, object, -1);
        Script_SetOutOfMemory(r.ctx);
        return;
    }
    // The link keeps the catch object's host reference.
    r.c->frame.kind = SCRIPT_FRAME_CATCH;
    r.c->frame.scope = link;
    set_completion(r, Script_Undefined());
    r.c->error_state = SCRIPT_STATE_NORMAL;
    advance(r, 1);
}

void run_finally(Run &r)
{
    if (r.c->frame.kind == SCRIPT_FRAME_CATCH)
        Script_DropBlockLink(r.c);
    if (r.c->frame.kind == SCRIPT_FRAME_CATCH || r.c->frame.kind == SCRIPT_FRAME_TRY) {
        r.c->frame.kind = SCRIPT_FRAME_FINALLY;
        r.c->frame.state[2] = SCRIPT_COMPLETE_NORMAL;
        r.c->frame.pending_value = Script_Undefined();
    }
    advance(r, 1);
}

void run_popfinally(Run &r)
{
    ScriptFrame &frame = r.c->frame;
    if (frame.kind == SCRIPT_FRAME_CATCH)
        Script_DropBlockLink(r.c);
    if (frame.kind == SCRIPT_FRAME_CATCH || frame.kind == SCRIPT_FRAME_TRY) {
        frame.kind = SCRIPT_FRAME_FINALLY;
        frame.state[2] = SCRIPT_COMPLETE_NORMAL;
        frame.pending_value = Script_Undefined();
    }
    if (frame.kind != SCRIPT_FRAME_FINALLY) {
        internal_fault(r);
        return;
    }
    set_completion(r, Script_Undefined());
    frame.instruction = r.index;
    frame.stack.conversion = 0;
    frame.stack.converting = 0;
    Script_Unwind(r.ctx, r.c, SCRIPT_COMPLETE_END_FINALLY);
}

// For-in block words: state[0] the enumerated object, state[1] the loop
// variable's base, state[2] its name; interp[0] and interp[1] the
// enumeration position (object on the prototype chain, entry).
void run_forin(Run &r)
{
    if (depth(r) < REFERENCE_VALUES + 1) {
        internal_fault(r);
        return;
    }
    int32_t base;
    Atom atom;
    if (!read_reference(r, 4, &base, &atom)) {
        Script_ThrowBadAssignment(r.ctx);
        return;
    }
    base = store_base(r, base);
    ScriptValue value = peek(r, 1);
    int32_t enumerated = 0;
    if (!undefined_or_null(value)) {
        enumerated = to_object(r, value);
        if (!enumerated)
            return;
    }
    Script_RefObject(r.engine, base, 1);
    // The name's atom moves from the stack into the block.
    take_value(r, 3);
    pop_values(r, REFERENCE_VALUES + 1);
    if (!push_block(r, SCRIPT_FRAME_FOR_IN, r.c->frame.scope)) {
        if (enumerated)
            Script_RefObject(r.engine, enumerated, -1);
        Script_RefObject(r.engine, base, -1);
        Atom_AddRef(atom, -1);
        return;
    }
    ScriptFrame &frame = r.c->frame;
    frame.state[0] = enumerated;
    frame.state[1] = base;
    frame.state[2] = (intptr_t)atom;
    frame.interp[0] = enumerated;
    frame.interp[1] = 0;
}

void run_getprop(Run &r)
{
    ScriptFrame &frame = r.c->frame;
    if (frame.kind != SCRIPT_FRAME_FOR_IN) {
        internal_fault(r);
        return;
    }
    int32_t enumerated = (int32_t)frame.state[0];
    if (enumerated) {
        ScriptIterator iterator = {(int32_t)frame.interp[0], (int32_t)frame.interp[1], 0};
        Atom name = nullptr;
        int answer = Script_EnumerateChain(r.ctx, enumerated, &iterator, &name);
        if (answer == SCRIPT_OK && name) {
            r.c->frame.interp[0] = iterator.object;
            r.c->frame.interp[1] = iterator.position;
            // The atom's text is copied while its block is locked: making the
            // string may move unlocked blocks.
            Heap_Lock(name);
            ScriptValue text;
            bool made = new_string(r, Atom_Text(name), Atom_Length(name), &text);
            Heap_Unlock(name);
            Atom_AddRef(name, -1);
            if (!made)
                return;
            Script_Assign(r.ctx, (int32_t)r.c->frame.state[1], (Atom)r.c->frame.state[2], &text);
            Script_ReleaseValue(&text);
            if (!(r.c->flags & (SCRIPT_CTX_FAULT | SCRIPT_CTX_EXCEPTION)))
                advance(r, 1);
            return;
        }
        if (interrupted(r))
            return;
        r.c->frame.interp[0] = 0;
    }
    jump_through(r, r.in.op1, (int32_t)r.in.op2);
}

// ---------------------------------------------------------------------------
// Functions and calls

void run_function(Run &r)
{
    HeapHandle code = r.in.block;
    int32_t holder = holder_of(r);
    HeapHandle scope = r.c->frame.scope;
    HeapHandle own_link = nullptr;
    int32_t own_scope = 0;
    Atom name = code ? ((CodeBlock *)code->block)->name : nullptr;
    if (name) {
        own_scope = Script_NewObjectFrom(r.ctx, holder, SCRIPT_GEN_YOUNG);
        if (!own_scope)
            return;
        own_link = Script_NewScopeLink(own_scope, scope);
        if (!own_link) {
            Script_RefObject(r.engine, own_scope, -1);
            Script_SetOutOfMemory(r.ctx);
            return;
        }
        scope = own_link;
    }
    int32_t function = Script_NewFunction(r.ctx, holder, SCRIPT_GEN_YOUNG, code, scope);
    if (function && name) {
        ScriptValue value = Script_ObjectValue(r.engine, function);
        Script_PutProperty(r.ctx, own_scope, name, &value, OWN_NAME_ATTRIBUTES);
    }
    if (own_link) {
        // The closure holds the chain now; the scope object lives through it.
        Script_ReleaseScopeLink(own_link);
        Script_RefObject(r.engine, own_scope, -1);
    }
    if (!function)
        return;
    bool pushed = push_copy(r, Script_ObjectValue(r.engine, function));
    Script_RefObject(r.engine, function, -1);
    if (pushed && !interrupted(r))
        advance(r, 1);
}

void run_call(Run &r)
{
    bool construct = r.in.code == SC_NEW;
    int32_t n = r.in.op1;
    bool by_reference = r.in.op3 == 1;
    int32_t below = n + (by_reference ? REFERENCE_VALUES : 1);
    if (n < 0 || depth(r) < below) {
        internal_fault(r);
        return;
    }
    ScriptValueStack &s = stack_of(r);
    int32_t callee_index = arg_index(r, below);
    ScriptValue callee = Script_Undefined();
    int32_t self = 0;
    Atom atom = nullptr;
    if (by_reference) {
        int32_t base;
        s.argument_count = n;
        s.result_slot = callee_index;
        s.call_shape = SCRIPT_CALL_METHOD;
        if (!read_reference(r, below, &base, &atom)) {
            ScriptValue top = peek(r, 1);
            throw_type(r, construct ? "%s is not a constructor." : "%s is not a function.",
                       Script_TypeName(&top));
            return;
        }
        if (!base) {
            throw_undefined_name(r, atom);
            return;
        }
        Script_GetProperty(r.ctx, base, atom, &callee);
        if (interrupted(r)) {
            Script_ReleaseValue(&callee);
            return;
        }
        if (callee.type != SCRIPT_OBJECT) {
            Script_ReleaseValue(&callee);
            callee = Script_Undefined();
        }
        const ScriptClass *base_class = Script_ObjectClass(r.engine, base);
        self = base_class && base_class->id == SCRIPT_CLASS_ACTIVATION ? 0 : base;
    } else {
        s.argument_count = n;
        s.result_slot = callee_index;
        s.call_shape = SCRIPT_CALL_PLAIN;
        callee = peek(r, below);
    }
    if (!self)
        self = global_object(r);
    advance(r, 1);
    const ScriptClass *cls = callee.type == SCRIPT_OBJECT ? Script_ObjectClass(r.engine, callee.index) : nullptr;
    // A built-in method has a call operation and no construct operation.
    ScriptNative operation = !cls ? nullptr : construct ? cls->construct : cls->call;
    if (!operation) {
        if (atom)
            Script_ThrowFormat(r.ctx, SCRIPT_TYPE_ERROR,
                               construct ? "%F is not a constructor." : "%F is not a function.", atom);
        else
            throw_type(r, construct ? "%s is not a constructor." : "%s is not a function.",
                       Script_TypeName(&callee));
        return;
    }
    Script_UnpinCode(r.ctx);
    r.c->next_frame_kind = construct ? SCRIPT_FRAME_CONSTRUCT : SCRIPT_FRAME_CALL;
    operation(r.ctx, self, callee.index, &stack_of(r));
    Script_PinCode(r.ctx);
}

void complete_with_top(Run &r, int32_t kind)
{
    r.c->frame.instruction = r.index;
    Script_CompleteFrame(r.ctx, kind);
}

void run_end(Run &r)
{
    HeapHandle code = r.c->frame.code;
    bool keep_value = code && (((CodeBlock *)code->block)->flags & CODE_COMPLETION_VALUE) && depth(r) > 0;
    ScriptValue value = Script_Undefined();
    if (r.c->frame.flags & SCRIPT_FRAME_COMPLETION_SLOT) {
        ScriptValueStack &s = stack_of(r);
        ScriptValue kept = Script_StackValue(&s, s.base - 1);
        Script_CopyValue(&kept, &value);
        if (value.type == SCRIPT_OBJECT && value.index)
            Script_RefObject(r.engine, value.index, 1);
    } else if (keep_value) {
        ScriptValue top = peek(r, 1);
        Script_CopyValue(&top, &value);
        if (value.type == SCRIPT_OBJECT && value.index)
            Script_RefObject(r.engine, value.index, 1);
        pop_values(r, 1);
    }
    set_completion(r, value);
    r.c->frame.instruction = r.index;
    Script_Unwind(r.ctx, r.c, SCRIPT_COMPLETE_NORMAL);
}

void run_this(Run &r)
{
    if (push_copy(r, Script_ObjectValue(r.engine, r.c->frame.self)))
        advance(r, 1);
}

// ---------------------------------------------------------------------------
// Dispatch

void dispatch(Run &r)
{
    switch (r.in.code) {
    case SC_NAN:
    case SC_INFINITY:
    case SC_NEG_INFINITY:
    case SC_DOUBLE:
    case SC_INT:
    case SC_NEG_ZERO:
    case SC_UNDEFINED_VALUE:
    case SC_NULL_VALUE:
    case SC_BOOLEAN:
    case SC_STRING:
    case SC_STRING2:
    case SC_OBJECT: run_constant(r); return;
    case SC_DOTID: run_dotid(r); return;
    case SC_ID: run_id(r); return;
    case SC_LEFTID: run_leftid(r); return;
    case SC_DOT: run_dot(r); return;
    case SC_PROPREF: run_propref(r); return;
    case SC_DEFINE: run_define(r); return;
    case SC_ASSIGN: run_assign(r); return;
    case SC_MOD_ASSIGN:
    case SC_BITAND_ASSIGN:
    case SC_MUL_ASSIGN:
    case SC_ADD_ASSIGN:
    case SC_SUB_ASSIGN:
    case SC_DIV_ASSIGN:
    case SC_SHL_ASSIGN:
    case SC_SHR_ASSIGN:
    case SC_USHR_ASSIGN:
    case SC_BITXOR_ASSIGN:
    case SC_BITOR_ASSIGN: run_compound(r); return;
    case SC_PREINC:
    case SC_PREDEC:
    case SC_POSTINC:
    case SC_POSTDEC: run_incdec(r); return;
    case SC_NOT:
    case SC_PLUS:
    case SC_NEG:
    case SC_BITNOT:
    case SC_VOID: run_unary(r); return;
    case SC_NE:
    case SC_STRICT_NE:
    case SC_MOD:
    case SC_BITAND:
    case SC_MUL:
    case SC_COMMA:
    case SC_DIV:
    case SC_LESS:
    case SC_SHL:
    case SC_LESS_EQ:
    case SC_EQ:
    case SC_STRICT_EQ:
    case SC_GREATER:
    case SC_GREATER_EQ:
    case SC_SHR:
    case SC_USHR:
    case SC_BITXOR:
    case SC_BITOR:
    case SC_ADD:
    case SC_SUB: run_binary(r); return;
    case SC_IN: run_in(r); return;
    case SC_INSTANCEOF: run_instanceof(r); return;
    case SC_DELETE: run_delete(r); return;
    case SC_TYPEOF: run_typeof(r); return;
    case SC_JMP: run_jmp(r); return;
    case SC_JT:
    case SC_JF: run_conditional_jump(r); return;
    case SC_AND:
    case SC_OR: run_and_or(r); return;
    case SC_QUESTION: run_question(r); return;
    case SC_COLON: expression_jump(r, r.in.op1); return;
    case SC_CASE: run_case(r); return;
    case SC_WITH: run_with(r); return;
    case SC_POPWITH: run_popwith(r); return;
    case SC_TRY: run_try(r); return;
    case SC_CATCH: run_catch(r); return;
    case SC_FINALLY: run_finally(r); return;
    case SC_POPFINALLY: run_popfinally(r); return;
    case SC_FORIN: run_forin(r); return;
    case SC_GETPROP: run_getprop(r); return;
    case SC_FUNCTION: run_function(r); return;
    case SC_CALL:
    case SC_NEW: run_call(r); return;
    case SC_RETURN: complete_with_top(r, SCRIPT_COMPLETE_RETURN); return;
    case SC_THROW: complete_with_top(r, SCRIPT_COMPLETE_THROW); return;
    case SC_END: run_end(r); return;
    case SC_THIS: run_this(r); return;
    case SC_VAR:
    case SC_FOR: advance(r, 1); return;
    default: internal_fault(r); return;
    }
}

// Makes the pin follow the current frame's code block.
void follow_code(Run &r)
{
    if (r.pin.block == r.c->frame.code)
        return;
    Script_UnpinCode(r.ctx);
    Script_PinCode(r.ctx);
}

bool past(uint32_t now, uint32_t deadline) { return (int32_t)(now - deadline) > 0; }

// Runs the native of the current frame until it completes its frame,
// starts a nested call, asks for something through the flags, or the
// slice ends.
void run_native(Run &r)
{
    ScriptFrame &frame = r.c->frame;
    if (!(frame.flags & SCRIPT_FRAME_STARTED)) {
        frame.flags |= SCRIPT_FRAME_STARTED;
        intptr_t extra = 0;
        const ScriptNativeDescriptor *descriptor = Script_NativeDescriptor(r.engine, frame.callee, &extra);
        if (descriptor && descriptor->start) {
            Script_UnpinCode(r.ctx);
            descriptor->start(r.ctx, frame.self, frame.callee, &frame.stack, extra);
        }
    }
    int32_t saved = r.c->frames.count;
    ScriptNative native = r.c->frame.native;
    while (r.c->frame.native == native && r.c->frame.callee && !(r.c->flags & ANY_FLAGS)) {
        Script_UnpinCode(r.ctx);
        native(r.ctx, r.c->frame.self, r.c->frame.callee, &r.c->frame.stack);
        if (r.c->frames.count != saved)
            return;
        if (past(GetTickCount(), r.c->deadline))
            return;
    }
}

// Adds the slice's engine time to the run's; a finished run starts the
// next one at zero.
void charge_time(ScriptContext *c, uint32_t start, int32_t result)
{
    if (result == SCRIPT_RUN_FINISHED) {
        c->run_ms = 0;
        return;
    }
    int32_t elapsed = (int32_t)(GetTickCount() - start);   // signed across the wrap
    if (elapsed > 0)
        c->run_ms = c->run_ms > INT32_MAX - elapsed ? INT32_MAX : c->run_ms + elapsed;
}

}  // namespace

void Script_PinCode(ScriptContextHandle ctx)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    CodePin *pin = (CodePin *)c->cursor;
    if (!pin || pin->block || !c->frame.code)
        return;
    // The pin holds its own reference, so a frame that ends cannot free
    // the block under the cursor.
    CodeBlock_AddRef(c->frame.code, 1);
    pin->block = c->frame.code;
    pin->count = CodeBlock_BeginScan(pin->block, &pin->cursor);
    c->pinned = 1;
}

void Script_UnpinCode(ScriptContextHandle ctx)
{
    ScriptContext *c = (ScriptContext *)ctx->block;
    CodePin *pin = (CodePin *)c->cursor;
    if (!pin || !pin->block)
        return;
    HeapHandle block = pin->block;
    CodeBlock_EndScan(&pin->cursor);
    pin->block = nullptr;
    pin->count = 0;
    c->pinned = 0;
    CodeBlock_AddRef(block, -1);
}

int32_t Script_Run(ScriptContextHandle ctx, int32_t budget_ms)
{
    if (!ctx)
        return SCRIPT_RUN_FINISHED;
    Run r;
    std::memset(&r, 0, sizeof r);
    r.ctx = ctx;
    r.c = (ScriptContext *)Heap_Lock(ctx);
    r.engine = r.c->engine;
    if (r.c->frame.kind == SCRIPT_FRAME_NONE || r.c->frame.kind == SCRIPT_FRAME_BASE) {
        Heap_Unlock(ctx);
        return SCRIPT_RUN_FINISHED;
    }
    Script_NoteSizeBound(SCRIPT_BOUND_NONE);   // a bound noted and never reported is old news
    void *outer_cursor = r.c->cursor;
    r.c->cursor = &r.pin;
    Script_PinCode(ctx);
    if (budget_ms < 0)
        budget_ms = 0;
    // The slice ends at the budget, or earlier where the run's time limit
    // falls inside it: the one clock reading serves both.
    uint32_t start = GetTickCount();
    int32_t limit = r.engine->run_time_limit_ms;
    int64_t left = limit > 0 ? (int64_t)limit - r.c->run_ms : INT64_MAX;
    bool limited = left <= budget_ms;
    r.c->deadline = start + (uint32_t)(limited ? (left > 0 ? left : 0) : budget_ms);
    int32_t result = SCRIPT_RUN_FINISHED;
    bool first = true;
    // Instructions left before the next clock reading. The first reading
    // comes right after the slice's first instruction, so that a spent
    // budget still ends the slice at once; native steps read it every time.
    int32_t unclocked = 0;
    for (;;) {
        ScriptContext *c = r.c;
        if (c->frame.kind == SCRIPT_FRAME_NONE || c->frame.kind == SCRIPT_FRAME_BASE) {
            result = SCRIPT_RUN_FINISHED;
            break;
        }
        if (c->flags & ANY_FLAGS) {
            if (c->flags & (SCRIPT_CTX_PAUSE | SCRIPT_CTX_STOP)) {
                result = (c->flags & SCRIPT_CTX_PAUSE) ? SCRIPT_RUN_SLICE_OVER : SCRIPT_RUN_STOPPED;
                c->flags &= ~(SCRIPT_CTX_PAUSE | SCRIPT_CTX_STOP);
                break;
            }
            if (c->error_state == SCRIPT_STATE_PENDING || Script_IsFault(c->error_state) ||
                (c->flags & (SCRIPT_CTX_FAULT | SCRIPT_CTX_EXCEPTION))) {
                if (Script_IsFault(c->error_state) || (c->flags & SCRIPT_CTX_FAULT) ||
                    !Script_ResetAfterError(ctx)) {
                    internal_fault(r);
                    result = SCRIPT_RUN_FATAL;
                    break;
                }
                continue;
            }
        }
        bool read_clock = !first && (c->frame.native || --unclocked < 0);
        if (read_clock) {
            unclocked = SCRIPT_CLOCK_STRIDE - 1;
        }
        if (read_clock && past(GetTickCount(), c->deadline)) {
            if (limited) {
                Script_SetFault(c, SCRIPT_STATE_TIME_LIMIT);
                result = SCRIPT_RUN_FATAL;
            } else {
                result = SCRIPT_RUN_SLICE_OVER;
            }
            break;
        }
        first = false;
        if (c->frame.native) {
            run_native(r);
            continue;
        }
        follow_code(r);
        int32_t index = c->frame.instruction;
        if (!r.pin.block || index < 0 || index >= r.pin.count) {
            internal_fault(r);
            continue;
        }
        r.in = *CodeBlock_Get(&r.pin.cursor, index);
        r.index = index;
        if (r.in.code < 0 || r.in.code > SCRIPT_LAST_OPCODE) {
            internal_fault(r);
            continue;
        }
        dispatch(r);
    }
    charge_time(r.c, start, result);
    Script_UnpinCode(ctx);
    r.c->cursor = outer_cursor;
    Heap_Unlock(ctx);
    return result;
}
