// script_expressions.cpp: the expression compiler. An operator-precedence
// parser over one explicit stack of items: operands are emitted as they are
// read, operators wait on the stack until one that binds less tightly
// arrives or the expression ends, and operations on constants are folded
// as they are emitted. Array, object and function literals have routines
// of their own.
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_parser.h"
#include "engine/script/script_strings.h"

namespace {

// An item of the expression stack.
struct Item {
    int32_t code;         // an operator's code, or an opener (SC_GROUP_OPEN, SC_CALL_OPEN, SC_INDEX_OPEN)
    int32_t value;        // label (&&, ||, ?, :), commas (call), op1 (assignments, postfix)
    int32_t saved_flags;  // openers: the expression flags outside
    int32_t reference;    // call: the callee is a reference
};

const char kExpressionMissing[] = "Expression is missing.";
const char kNotClosed[] = "Parenthesis is not closed.";
const char kTernaryMissing[] = "Ternary operator ':' is missing.";

Item *ItemAt(Parser *p, int32_t i) { return (Item *)(p->items.block + (size_t)i * p->items.stride); }

int32_t PushItem(Parser *p, const Item &item)
{
    if (p->items.count >= COMPILE_MAX_ITEMS || !Script_StackPushElement(&p->items, &item))
        return Compile_OutOfMemory(p);
    return 0;
}

bool IsOpener(int32_t code)
{
    return code == SC_GROUP_OPEN || code == SC_CALL_OPEN || code == SC_INDEX_OPEN;
}

bool IsConstant(int32_t code) { return code >= SCRIPT_NAN && code <= SCRIPT_STRING; }

int32_t Precedence(int32_t code) { return kCodeAttributeTable[code].precedence; }
bool LeftAssociative(int32_t code) { return kCodeAttributeTable[code].associativity > 0; }
uint16_t Flags(int32_t code)
{
    return code >= 0 && code < SCRIPT_CODE_ATTRIBUTE_COUNT ? kCodeAttributeTable[code].flags : 0;
}

bool Foldable(int32_t code)
{
    switch (code) {
    case SC_NE: case SC_STRICT_NE: case SC_MOD: case SC_BITAND: case SC_MUL: case SC_COMMA:
    case SC_DIV: case SC_LESS: case SC_SHL: case SC_LESS_EQ: case SC_EQ: case SC_STRICT_EQ:
    case SC_GREATER: case SC_GREATER_EQ: case SC_SHR: case SC_USHR: case SC_BITXOR: case SC_BITOR:
    case SC_ADD: case SC_SUB:
        return true;
    default:
        return false;
    }
}

bool UnaryFoldable(int32_t code)
{
    return code == SC_VOID || code == SC_NOT || code == SC_PLUS || code == SC_NEG || code == SC_BITNOT;
}

ScriptValue InstrValue(const ScriptInstr *in)
{
    ScriptValue v{};
    v.type = in->code;
    v.integer = in->op1;
    memcpy(&v.number, &in->op2, sizeof v.number);
    return v;
}

ScriptInstr ValueInstr(const ScriptValue *v)
{
    ScriptInstr in{};
    in.code = v->type;
    in.op1 = v->integer;
    memcpy(&in.op2, &v->number, sizeof in.op2);
    return in;
}

// The instruction at index i of the current array (valid until the next push).
ScriptInstr *InstrAt(Parser *p, int32_t i)
{
    ArrayCursor cursor;
    Pow2Array *array = p->current->array;
    Pow2Array_CursorBegin(array, i, &cursor);
    ScriptInstr *in = (ScriptInstr *)Pow2Array_CursorSeek(array, i, &cursor);
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return in;
}

// Emits an operator, folding it into the constants it applies to.
int32_t Emit(Parser *p, const ScriptInstr *instr)
{
    Pow2Array *array = p->current->array;
    int32_t count = array->count;
    int32_t code = instr->code;
    if (UnaryFoldable(code) && count >= 1 && count - 1 >= p->current->mark) {
        ScriptInstr *last = InstrAt(p, count - 1);
        if (IsConstant(last->code)) {
            ScriptValue a = InstrValue(last), out = Script_Undefined();
            if (!Script_UnaryOperation(code, &a, p->realm, &out))
                return Compile_OutOfMemory(p);
            last = InstrAt(p, count - 1);
            Instr_Release(last, 0);
            *last = ValueInstr(&out);
            return 0;
        }
    }
    if (Foldable(code) && count >= 2 && count - 2 >= p->current->mark) {
        ScriptInstr *first = InstrAt(p, count - 2);
        ScriptInstr *second = InstrAt(p, count - 1);
        if (IsConstant(first->code) && IsConstant(second->code)) {
            ScriptValue a = InstrValue(first), b = InstrValue(second), out = Script_Undefined();
            if (!Script_BinaryOperation(p->ctx, code, &a, &b, &out)) {
                Script_ReleaseValue(&out);
                return Compile_OutOfMemory(p);
            }
            if (out.type > SCRIPT_STRING2) {
                Script_ReleaseValue(&out);
                return Compile_OutOfMemory(p);
            }
            CodeBlock_Pop(array);
            first = InstrAt(p, count - 2);
            Instr_Release(first, 0);
            *first = ValueInstr(&out);
            return 0;
        }
    }
    return Compile_Push(p, instr);
}

int32_t EmitCode(Parser *p, int32_t code, int32_t op1, int32_t op3)
{
    ScriptInstr in{};
    in.code = code;
    in.op1 = op1;
    in.op3 = op3;
    return Emit(p, &in);
}

// Marks the last instruction as the end of a branch: never a reference.
void MarkBranchEnd(Parser *p)
{
    ScriptInstr *last = CodeBlock_Last(p->current->array);
    if (!last)
        return;
    if (last->code == SC_ID)
        last->op1 |= CODE_OP_BRANCH_END;
    else if (last->code == SC_DOT)
        last->op3 |= CODE_OP_BRANCH_END;
}

int32_t MakeReference(Parser *p, int strict)
{
    int32_t code = Instr_MakeReference(p->current->array, strict);
    return code == SC_LEFTID || code == SC_PROPREF;
}

// Emits a popped operator item.
int32_t EmitItem(Parser *p, const Item &item)
{
    switch (item.code) {
    case SC_AND:
    case SC_OR:
    case SC_COLON:
        Compile_SetLabelHere(p, item.value);
        MarkBranchEnd(p);
        p->current->mark = p->current->array->count;
        return Compile_State(p);
    case SC_QUESTION:
        return Compile_RaiseError(p, kTernaryMissing);
    case SC_PREINC:
    case SC_PREDEC:
    case SC_DELETE:
    case SC_TYPEOF:
        return EmitCode(p, item.code, MakeReference(p, 1), 0);
    case SC_NEW:
        return EmitCode(p, SC_NEW, 0, 0);
    case SC_POSTINC:
    case SC_POSTDEC:
        return EmitCode(p, item.code, item.value, 0);
    default:
        if (Flags(item.code) & CODE_FLAG_ASSIGN)
            return EmitCode(p, item.code, item.value, 0);
        return EmitCode(p, item.code, 0, 0);
    }
}

int32_t PopAndEmit(Parser *p)
{
    Item item = *ItemAt(p, p->items.count - 1);
    Script_StackPopElement(&p->items);
    return EmitItem(p, item);
}

// Pops the operators that bind at least as tightly as `code`.
int32_t PopTighter(Parser *p, int32_t base, int32_t code)
{
    int32_t precedence = Precedence(code);
    bool assignment = (Flags(code) & CODE_FLAG_ASSIGN) != 0;
    while (p->items.count > base) {
        int32_t top = ItemAt(p, p->items.count - 1)->code;
        if (IsOpener(top))
            break;
        // An assignment inside either branch of ?: belongs to that branch.
        if (assignment && (top == SC_QUESTION || top == SC_COLON))
            break;
        int32_t tp = Precedence(top);
        if (!(tp < precedence || (tp == precedence && LeftAssociative(top))))
            break;
        if (int32_t state = PopAndEmit(p))
            return state;
    }
    return 0;
}

// The innermost opener above base, or -1.
int32_t InnermostOpener(Parser *p, int32_t base)
{
    for (int32_t i = p->items.count - 1; i >= base; i--)
        if (IsOpener(ItemAt(p, i)->code))
            return i;
    return -1;
}

int32_t ArrayLiteral(Parser *p);
int32_t ObjectLiteral(Parser *p);

// One operand token at the next token (a constant, identifier, "this",
// "function", "[" or "{").
int32_t Operand(Parser *p, bool after_dot)
{
    const ScriptToken *t = Compile_PeekToken(p);
    int32_t code = t->type;
    if (code == SC_FUNCTION) {
        Compile_Skip(p);
        HeapHandle nested = nullptr;
        if (int32_t state = Compile_Function(p, CODE_KIND_EXPRESSION, &nested))
            return state;
        ScriptInstr in{};
        in.code = SC_FUNCTION;
        in.block = nested;
        return Compile_Push(p, &in);
    }
    if (code == SC_LBRACKET) {
        Compile_Skip(p);
        return ArrayLiteral(p);
    }
    if (code == SC_LBRACE) {
        Compile_Skip(p);
        return ObjectLiteral(p);
    }
    ScriptToken token;
    Compile_Take(p, &token);
    ScriptInstr in{};
    if (code == SC_ID) {
        in.code = after_dot ? SC_DOTID : SC_ID;
        in.atom = token.atom;
        if (!after_dot)
            in.op3 = -1;
    } else if (code == SC_THIS) {
        in.code = SC_THIS;
    } else {
        in = ValueInstr(&token);
        if (code == SCRIPT_OBJECT)
            in.op3 = token.index;  // a literal's object constant
    }
    return Compile_Push(p, &in);
}

}  // namespace

int32_t Script_ParseExpression(Parser *p, int32_t *used_out)
{
    int32_t base = p->items.count;
    bool operand = false;    // the last item read was an operand, a postfix operator or a closer
    bool after_dot = false;  // the last token taken was "."
    bool used = false;
    int32_t state = 0;
    for (;;) {
        const ScriptToken *t = Compile_PeekToken(p);
        if (!t)
            break;
        int32_t code = t->type;
        int32_t flags = p->expression_flags;
        if ((flags & EXPR_STOP_NOW) || ((flags & EXPR_STOP_COMMA) && code == SC_COMMA) ||
            ((flags & EXPR_STOP_IN) && code == SC_IN))
            break;
        int32_t form = code;
        if (operand) {
            switch (code) {
            case SC_LPAREN: form = SC_CALL_OPEN; break;
            case SC_LBRACKET: form = SC_INDEX_OPEN; break;
            case SC_PLUS: form = SC_ADD; break;
            case SC_NEG: form = SC_SUB; break;
            case SC_PREINC: form = SC_POSTINC; break;
            case SC_PREDEC: form = SC_POSTDEC; break;
            case SC_LBRACE: form = SC_BRACE_AFTER; break;
            default: break;
            }
        } else if (code == SC_LPAREN) {
            form = SC_GROUP_OPEN;
        }
        uint16_t af = Flags(form);
        if ((form == SC_POSTINC || form == SC_POSTDEC) && p->line_break)
            break;
        if (!(af & (CODE_FLAG_OPERAND | CODE_FLAG_BINARY | CODE_FLAG_PREFIX | CODE_FLAG_POSTFIX |
                    CODE_FLAG_OPEN | CODE_FLAG_CLOSE | CODE_FLAG_ITEM)))
            break;
        if (operand && (af & (CODE_FLAG_OPERAND | CODE_FLAG_PREFIX)))
            break;
        if ((af & CODE_FLAG_CLOSE) && InnermostOpener(p, base) < 0)
            break;
        if (form == SC_COLON) {
            // ":" closes the innermost "?"; without one it ends the
            // expression (a case label's or an object key's ":").
            if (!operand) {
                state = Compile_RaiseError(p, kExpressionMissing);
                break;
            }
            while (p->items.count > base) {
                int32_t top = ItemAt(p, p->items.count - 1)->code;
                if (top == SC_QUESTION || IsOpener(top))
                    break;
                if ((state = PopAndEmit(p)))
                    break;
            }
            if (state)
                break;
            if (p->items.count == base || ItemAt(p, p->items.count - 1)->code != SC_QUESTION) {
                p->expression_flags |= EXPR_STOP_NOW;
                break;
            }
        }
        used = true;
        bool was_after_dot = after_dot;
        after_dot = false;
        if (!operand && (af & CODE_FLAG_OPERAND || form == SC_LBRACKET || form == SC_LBRACE)) {
            if ((state = Operand(p, was_after_dot)))
                break;
            operand = true;
            continue;
        }
        if (!operand && (af & CODE_FLAG_PREFIX)) {
            Compile_Skip(p);
            if ((state = PushItem(p, Item{form, 0, 0, 0})))
                break;
            continue;
        }
        if (form == SC_GROUP_OPEN) {
            Compile_Skip(p);
            if ((state = PushItem(p, Item{SC_GROUP_OPEN, 0, p->expression_flags, 0})))
                break;
            p->expression_flags = 0;
            continue;
        }
        if (form == SC_CALL_OPEN || form == SC_INDEX_OPEN) {
            if ((state = PopTighter(p, base, form)))
                break;
            Compile_Skip(p);
            int32_t reference = form == SC_CALL_OPEN ? MakeReference(p, 0) : 0;
            if ((state = PushItem(p, Item{form, 0, p->expression_flags, reference})))
                break;
            p->expression_flags = form == SC_CALL_OPEN ? EXPR_ARGUMENTS : 0;
            operand = false;
            continue;
        }
        if (af & CODE_FLAG_CLOSE) {
            // Emit down to the opener, which must match.
            while (!IsOpener(ItemAt(p, p->items.count - 1)->code))
                if ((state = PopAndEmit(p)))
                    break;
            if (state)
                break;
            Item opener = *ItemAt(p, p->items.count - 1);
            bool matches = form == SC_RPAREN ? opener.code != SC_INDEX_OPEN : form == SC_RBRACKET && opener.code == SC_INDEX_OPEN;
            if (!matches) {
                state = Compile_RaiseError(p, kNotClosed);
                break;
            }
            int32_t arguments = opener.value + 1;
            if (!operand) {
                if (opener.code != SC_CALL_OPEN || opener.value > 0) {
                    state = Compile_RaiseError(p, kExpressionMissing);
                    break;
                }
                arguments = 0;
            }
            Compile_Skip(p);
            Script_StackPopElement(&p->items);
            p->expression_flags = opener.saved_flags;
            operand = true;
            if (opener.code == SC_INDEX_OPEN) {
                state = EmitCode(p, SC_DOT, 0, 0);
            } else if (opener.code == SC_CALL_OPEN) {
                int32_t call = SC_CALL;
                if (p->items.count > base && ItemAt(p, p->items.count - 1)->code == SC_NEW) {
                    Script_StackPopElement(&p->items);
                    call = SC_NEW;
                }
                state = EmitCode(p, call, arguments, opener.reference);
            }
            if (state)
                break;
            continue;
        }
        if (form == SC_POSTINC || form == SC_POSTDEC) {
            if ((state = PopTighter(p, base, form)))
                break;
            Compile_Skip(p);
            if ((state = PushItem(p, Item{form, MakeReference(p, 1), 0, 0})))
                break;
            continue;  // still after an operand
        }
        // A two-operand operator.
        if (!operand) {
            state = Compile_RaiseError(p, kExpressionMissing);
            break;
        }
        if (form == SC_COLON) {
            Compile_Skip(p);
            Item *question = ItemAt(p, p->items.count - 1);
            int32_t false_label = question->value;
            int32_t end_label = Compile_NewLabel(p);
            if (end_label < 0 || (state = EmitCode(p, SC_COLON, end_label, 0))) {
                state = Compile_State(p);
                break;
            }
            Compile_SetLabelHere(p, false_label);
            question = ItemAt(p, p->items.count - 1);
            question->code = SC_COLON;
            question->value = end_label;
            operand = false;
            continue;
        }
        if ((state = PopTighter(p, base, form)))
            break;
        Compile_Skip(p);
        operand = false;
        int32_t call = form == SC_COMMA && (p->expression_flags & EXPR_ARGUMENTS) ? InnermostOpener(p, base) : -1;
        if (call >= 0) {
            ItemAt(p, call)->value++;
            continue;
        }
        Item item{form, 0, 0, 0};
        if (Flags(form) & CODE_FLAG_ASSIGN) {
            item.value = MakeReference(p, 1);
        } else if (form == SC_AND || form == SC_OR || form == SC_QUESTION) {
            item.value = Compile_NewLabel(p);
            if (item.value < 0 || (state = EmitCode(p, form, item.value, 0))) {
                state = Compile_State(p);
                break;
            }
        } else if (form == SC_DOT) {
            after_dot = true;
        }
        if ((state = PushItem(p, item)))
            break;
    }
    if (!state && used && !operand)
        state = Compile_RaiseError(p, kExpressionMissing);
    while (!state && p->items.count > base) {
        if (IsOpener(ItemAt(p, p->items.count - 1)->code))
            state = Compile_RaiseError(p, kNotClosed);
        else
            state = PopAndEmit(p);
    }
    // On an error the items of this expression are dropped (they own nothing).
    while (p->items.count > base)
        Script_StackPopElement(&p->items);
    if (used_out)
        *used_out = used;
    return state ? state : Compile_State(p);
}

int32_t Compile_RequiredExpression(Parser *p)
{
    int32_t used = 0;
    int32_t state = Script_ParseExpression(p, &used);
    if (!state && !used)
        state = Compile_RaiseError(p, kExpressionMissing);
    return state;
}

namespace {

// new X() for the built-in constructor named `name`, as whatever the name
// holds in scope when the literal runs.
int32_t NewNamed(Parser *p, const char *name)
{
    Atom atom = Atom_Intern(name, (int32_t)strlen(name), 0);
    if (!atom)
        return Compile_OutOfMemory(p);
    ScriptInstr in{};
    in.code = SC_LEFTID;
    in.atom = atom;
    in.op3 = -1;
    if (int32_t state = Compile_Push(p, &in))
        return state;
    return EmitCode(p, SC_NEW, 0, 1);
}

bool Nest(Parser *p)
{
    if (p->depth >= COMPILE_MAX_NESTING) {
        Compile_OutOfMemory(p);
        return false;
    }
    p->depth++;
    return true;
}

// Sets the literal's length (under the literal on the stack) to n: the
// holes at its end count although nothing is defined there.
int32_t DefineLength(Parser *p, int32_t n)
{
    Atom atom = Atom_Intern("length", 6, 0);
    if (!atom)
        return Compile_OutOfMemory(p);
    ScriptInstr in{};
    in.code = SC_DOTID;
    in.atom = atom;
    if (int32_t state = Compile_Push(p, &in)) {
        Atom_AddRef(atom, -1);
        return state;
    }
    if (int32_t state = EmitCode(p, SCRIPT_INT, n, 0))
        return state;
    return EmitCode(p, SC_DEFINE, 0, 0);
}

// The elements from "[" on: each "," ends a position, but the one right
// after the last element ends nothing, so [1,] has length 1 while [1,,]
// and [,,] have length 2.
int32_t ArrayElements(Parser *p)
{
    int32_t index = 0;
    bool after_element = false;  // the last token read ended an element
    bool hole_last = false;      // the last "," ended an empty position
    for (;;) {
        int32_t code = Compile_Peek(p);
        if (code == SC_RBRACKET) {
            Compile_Skip(p);
            return hole_last ? DefineLength(p, index) : 0;
        }
        if (code == SC_COMMA) {
            Compile_Skip(p);
            hole_last = !after_element;
            after_element = false;
            index++;
            continue;
        }
        after_element = true;
        hole_last = false;
        int32_t state, used = 0;
        p->expression_flags = EXPR_STOP_COMMA;
        if ((state = EmitCode(p, SCRIPT_INT, index, 0)) || (state = Script_ParseExpression(p, &used)))
            return state;
        if (!used)
            return Compile_RaiseError(p, kNotClosed);
        if ((state = EmitCode(p, SC_DEFINE, 0, 0)))
            return state;
        code = Compile_Peek(p);
        if (code != SC_COMMA && code != SC_RBRACKET)
            return Compile_RaiseError(p, kNotClosed);
    }
}

int32_t ArrayLiteral(Parser *p)
{
    if (!Nest(p))
        return Compile_State(p);
    int32_t saved = p->expression_flags;
    int32_t state = NewNamed(p, "Array");
    if (!state)
        state = ArrayElements(p);
    p->expression_flags = saved;
    p->depth--;
    return state;
}

bool IsAccessorWord(Atom atom)
{
    return Atom_Length(atom) == 3 && (memcmp(Atom_Text(atom), "get", 3) == 0 || memcmp(Atom_Text(atom), "set", 3) == 0);
}

int32_t ObjectProperties(Parser *p)
{
    for (;;) {
        ScriptToken *t = (ScriptToken *)Compile_PeekToken(p);
        int32_t code = t ? t->type : -1;
        if (code == SC_RBRACE) {
            Compile_Skip(p);
            return 0;
        }
        int32_t state;
        bool accessor = false;
        if (code == SC_ID && IsAccessorWord(t->atom) && Compile_PeekSecond(p) == SC_ID) {
            // get NAME(...) {...} and set NAME(...) {...}: the key NAME with
            // a function named NAME as its value.
            Atom_AddRef(t->atom, -1);
            t->type = SC_FUNCTION;
            t->atom = nullptr;
            Pow2Array *tokens = &p->tokens->tokens;
            int32_t i = tokens->mark + 1;
            ArrayCursor cursor;
            Pow2Array_CursorBegin(tokens, i, &cursor);
            ScriptToken *name = nullptr;
            for (; i < tokens->count; i++) {
                name = (ScriptToken *)Pow2Array_CursorSeek(tokens, i, &cursor);
                if (name->type != SC_LINE)
                    break;
            }
            Atom atom = name->atom;
            if (cursor.page)
                Heap_Unlock(cursor.page);
            Atom_AddRef(atom, 1);
            ScriptInstr in{};
            in.code = SC_DOTID;
            in.atom = atom;
            if ((state = Compile_Push(p, &in)))
                return state;
            accessor = true;
        } else if (code == SC_ID || code == SCRIPT_STRING || (code >= SCRIPT_NAN && code <= SCRIPT_NEG_ZERO)) {
            ScriptToken key;
            Compile_Take(p, &key);
            ScriptInstr in = ValueInstr(&key);
            if (code == SC_ID) {
                in = ScriptInstr{};
                in.code = SC_DOTID;
                in.atom = key.atom;
            }
            if ((state = Compile_Push(p, &in)))
                return state;
        } else {
            return Compile_RaiseError(p, kNotClosed);
        }
        if (!accessor && (state = Compile_Expect(p, SC_COLON)))
            return state;
        p->expression_flags = EXPR_STOP_COMMA;
        if ((state = Compile_RequiredExpression(p)) || (state = EmitCode(p, SC_DEFINE, 0, 0)))
            return state;
        code = Compile_Peek(p);
        if (code == SC_COMMA)
            Compile_Skip(p);
        else if (code != SC_RBRACE)
            return Compile_RaiseError(p, kNotClosed);
    }
}

int32_t ObjectLiteral(Parser *p)
{
    if (!Nest(p))
        return Compile_State(p);
    int32_t saved = p->expression_flags;
    int32_t state = NewNamed(p, "Object");
    if (!state)
        state = ObjectProperties(p);
    p->expression_flags = saved;
    p->depth--;
    return state;
}

}  // namespace

int32_t Compile_Function(Parser *p, int32_t kind, HeapHandle *out)
{
    if (!Nest(p))
        return Compile_State(p);
    CodeBlock *parent = p->record;
    HeapHandle nested = CodeBlock_New(p->pool, parent->source, kind, parent->flags & CODE_NO_SOURCE);
    if (!nested) {
        p->depth--;
        return Compile_OutOfMemory(p);
    }
    if (!Script_WordListAppend(&p->record->nested, (uintptr_t)nested)) {
        CodeBlock_AddRef(nested, -1);
        p->depth--;
        return Compile_OutOfMemory(p);
    }
    HeapHandle saved_block = p->block;
    CodeBlock *saved_record = p->record;
    CompileArray *saved_current = p->current;
    int32_t saved_flags = p->expression_flags;
    p->block = nested;
    p->record = (CodeBlock *)Heap_Lock(nested);
    CompileArray own{&p->record->instructions, 0, 0};
    p->current = &own;
    int32_t state = 0;
    const ScriptToken *t = Compile_PeekToken(p);
    if (t && t->type == SC_ID) {
        ScriptToken name;
        Compile_Take(p, &name);
        p->record->name = name.atom;
    } else if (kind == CODE_KIND_FUNCTION) {
        state = Compile_SyntaxError(p, SC_ID);
    }
    int32_t body_start = 0;
    if (!state && !(state = Compile_Expect(p, SC_LPAREN)) && !(state = Compile_Parameters(p)) &&
        !(state = Compile_Expect(p, SC_RPAREN))) {
        t = Compile_PeekToken(p);
        if (t && t->type == SC_LBRACE)
            body_start = t->index;
        if (!(state = Compile_Expect(p, SC_LBRACE))) {
            p->expression_flags = 0;
            state = Script_ParseStatement(p);
        }
    }
    if (!state) {
        t = Compile_PeekToken(p);
        if (!t || t->type != SC_RBRACE) {
            state = Compile_SyntaxError(p, SC_RBRACE);
        } else {
            p->record->source_offset = body_start;
            p->record->source_length = t->index - body_start;
            Compile_Skip(p);
        }
    }
    Heap_Unlock(nested);
    p->block = saved_block;
    p->record = saved_record;
    p->current = saved_current;
    p->expression_flags = saved_flags;
    p->depth--;
    if (out)
        *out = nested;
    return state ? state : Compile_State(p);
}
