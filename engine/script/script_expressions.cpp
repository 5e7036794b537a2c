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

// The walk over one expression: where its items start on the stack and what
// the last token read was.
struct Walk {
    int32_t base;    // the item stack's count when the expression began
    bool operand;    // the last item read was an operand, a postfix operator or a closer
    bool after_dot;  // the last token taken was "."
    bool used;       // a token of the expression was read
};

// The form a token takes where it stands: after an operand "(" is a call,
// "[" an index, "+" and "-" binary, "++" and "--" postfix, "{" a brace that
// follows an operand; elsewhere "(" opens a group.
int32_t FormAt(int32_t code, bool operand)
{
    if (!operand)
        return code == SC_LPAREN ? SC_GROUP_OPEN : code;
    switch (code) {
    case SC_LPAREN: return SC_CALL_OPEN;
    case SC_LBRACKET: return SC_INDEX_OPEN;
    case SC_PLUS: return SC_ADD;
    case SC_NEG: return SC_SUB;
    case SC_PREINC: return SC_POSTINC;
    case SC_PREDEC: return SC_POSTDEC;
    case SC_LBRACE: return SC_BRACE_AFTER;
    default: return code;
    }
}

// Whether the next token, of this code and form, ends the expression
// without being taken: the expression flags stop at it, it cannot stand
// here, or it closes an opener this expression does not hold.
bool EndsBefore(Parser *p, const Walk &w, int32_t code, int32_t form)
{
    const int32_t flags = p->expression_flags;
    if ((flags & EXPR_STOP_NOW) || ((flags & EXPR_STOP_COMMA) && code == SC_COMMA) ||
        ((flags & EXPR_STOP_IN) && code == SC_IN))
        return true;
    const uint16_t af = Flags(form);
    if ((form == SC_POSTINC || form == SC_POSTDEC) && p->line_break)
        return true;
    if (!(af & (CODE_FLAG_OPERAND | CODE_FLAG_BINARY | CODE_FLAG_PREFIX | CODE_FLAG_POSTFIX | CODE_FLAG_OPEN |
                CODE_FLAG_CLOSE | CODE_FLAG_ITEM)))
        return true;
    if (w.operand && (af & (CODE_FLAG_OPERAND | CODE_FLAG_PREFIX)))
        return true;
    return (af & CODE_FLAG_CLOSE) && InnermostOpener(p, w.base) < 0;
}

// ":" closes the innermost "?": emits the operators above it. Without one
// it ends the expression (a case label's or an object key's ":"): *ends
// is set and the ":" is left for the caller.
int32_t MeetColon(Parser *p, const Walk &w, bool *ends)
{
    if (!w.operand)
        return Compile_RaiseError(p, kExpressionMissing);
    while (p->items.count > w.base) {
        int32_t top = ItemAt(p, p->items.count - 1)->code;
        if (top == SC_QUESTION || IsOpener(top))
            break;
        if (int32_t state = PopAndEmit(p))
            return state;
    }
    if (p->items.count == w.base || ItemAt(p, p->items.count - 1)->code != SC_QUESTION) {
        p->expression_flags |= EXPR_STOP_NOW;
        *ends = true;
    }
    return 0;
}

// "(" of a call or "[" of an index after an operand: the operators that bind
// more tightly apply to the callee or object first.
int32_t OpenCallOrIndex(Parser *p, Walk *w, int32_t form)
{
    if (int32_t state = PopTighter(p, w->base, form))
        return state;
    Compile_Skip(p);
    int32_t reference = form == SC_CALL_OPEN ? MakeReference(p, 0) : 0;
    if (int32_t state = PushItem(p, Item{form, 0, p->expression_flags, reference}))
        return state;
    p->expression_flags = form == SC_CALL_OPEN ? EXPR_ARGUMENTS : 0;
    w->operand = false;
    return 0;
}

// ")" or "]": emits down to the opener, which must match, and then the
// index, the call (a "new" item just below makes it a construction) or
// nothing for a group.
int32_t CloseBracket(Parser *p, Walk *w, int32_t form)
{
    while (!IsOpener(ItemAt(p, p->items.count - 1)->code))
        if (int32_t state = PopAndEmit(p))
            return state;
    Item opener = *ItemAt(p, p->items.count - 1);
    bool matches =
        form == SC_RPAREN ? opener.code != SC_INDEX_OPEN : form == SC_RBRACKET && opener.code == SC_INDEX_OPEN;
    if (!matches)
        return Compile_RaiseError(p, kNotClosed);
    int32_t arguments = opener.value + 1;
    if (!w->operand) {
        if (opener.code != SC_CALL_OPEN || opener.value > 0)
            return Compile_RaiseError(p, kExpressionMissing);
        arguments = 0;
    }
    Compile_Skip(p);
    Script_StackPopElement(&p->items);
    p->expression_flags = opener.saved_flags;
    w->operand = true;
    if (opener.code == SC_INDEX_OPEN)
        return EmitCode(p, SC_DOT, 0, 0);
    if (opener.code != SC_CALL_OPEN)
        return 0;
    int32_t call = SC_CALL;
    if (p->items.count > w->base && ItemAt(p, p->items.count - 1)->code == SC_NEW) {
        Script_StackPopElement(&p->items);
        call = SC_NEW;
    }
    return EmitCode(p, call, arguments, opener.reference);
}

// The ":" of a conditional whose "?" is on top: the true branch jumps to a
// new end label, the false branch starts here, and the "?" item becomes
// the ":" that sets the end label when popped.
int32_t TakeColon(Parser *p, Walk *w)
{
    Compile_Skip(p);
    Item *question = ItemAt(p, p->items.count - 1);
    int32_t false_label = question->value;
    int32_t end_label = Compile_NewLabel(p);
    if (end_label < 0 || EmitCode(p, SC_COLON, end_label, 0))
        return Compile_State(p);
    Compile_SetLabelHere(p, false_label);
    question = ItemAt(p, p->items.count - 1);
    question->code = SC_COLON;
    question->value = end_label;
    w->operand = false;
    return 0;
}

// A two-operand operator after its left operand. A comma between a call's
// arguments counts an argument instead; "&&", "||" and "?" emit their jump
// now; an assignment makes its left operand a reference.
int32_t TakeBinary(Parser *p, Walk *w, int32_t form)
{
    if (!w->operand)
        return Compile_RaiseError(p, kExpressionMissing);
    if (form == SC_COLON)
        return TakeColon(p, w);
    if (int32_t state = PopTighter(p, w->base, form))
        return state;
    Compile_Skip(p);
    w->operand = false;
    int32_t call = form == SC_COMMA && (p->expression_flags & EXPR_ARGUMENTS) ? InnermostOpener(p, w->base) : -1;
    if (call >= 0) {
        ItemAt(p, call)->value++;
        return 0;
    }
    Item item{form, 0, 0, 0};
    if (Flags(form) & CODE_FLAG_ASSIGN) {
        item.value = MakeReference(p, 1);
    } else if (form == SC_AND || form == SC_OR || form == SC_QUESTION) {
        item.value = Compile_NewLabel(p);
        if (item.value < 0 || EmitCode(p, form, item.value, 0))
            return Compile_State(p);
    } else if (form == SC_DOT) {
        w->after_dot = true;
    }
    return PushItem(p, item);
}

// Takes the next token, of this form, into the expression: an operand is
// emitted, an operator waits on the item stack, a closer emits down to its
// opener.
int32_t TakeToken(Parser *p, Walk *w, int32_t form, bool after_dot)
{
    const uint16_t af = Flags(form);
    if (!w->operand && (af & CODE_FLAG_OPERAND || form == SC_LBRACKET || form == SC_LBRACE)) {
        int32_t state = Operand(p, after_dot);
        if (!state)
            w->operand = true;
        return state;
    }
    if (!w->operand && (af & CODE_FLAG_PREFIX)) {
        Compile_Skip(p);
        return PushItem(p, Item{form, 0, 0, 0});
    }
    if (form == SC_GROUP_OPEN) {
        Compile_Skip(p);
        if (int32_t state = PushItem(p, Item{SC_GROUP_OPEN, 0, p->expression_flags, 0}))
            return state;
        p->expression_flags = 0;
        return 0;
    }
    if (form == SC_CALL_OPEN || form == SC_INDEX_OPEN)
        return OpenCallOrIndex(p, w, form);
    if (af & CODE_FLAG_CLOSE)
        return CloseBracket(p, w, form);
    if (form == SC_POSTINC || form == SC_POSTDEC) {  // still after an operand
        if (int32_t state = PopTighter(p, w->base, form))
            return state;
        Compile_Skip(p);
        return PushItem(p, Item{form, MakeReference(p, 1), 0, 0});
    }
    return TakeBinary(p, w, form);
}

// The end of an expression: an operand must close it, and the operators
// still waiting are emitted. On an error the items of this expression are
// dropped (they own nothing).
int32_t FinishExpression(Parser *p, const Walk &w, int32_t state)
{
    if (!state && w.used && !w.operand)
        state = Compile_RaiseError(p, kExpressionMissing);
    while (!state && p->items.count > w.base) {
        if (IsOpener(ItemAt(p, p->items.count - 1)->code))
            state = Compile_RaiseError(p, kNotClosed);
        else
            state = PopAndEmit(p);
    }
    while (p->items.count > w.base)
        Script_StackPopElement(&p->items);
    return state ? state : Compile_State(p);
}

}  // namespace

int32_t Script_ParseExpression(Parser *p, int32_t *used_out)
{
    Walk w{p->items.count, false, false, false};
    int32_t state = 0;
    for (;;) {
        const ScriptToken *t = Compile_PeekToken(p);
        if (!t)
            break;
        const int32_t code = t->type;
        const int32_t form = FormAt(code, w.operand);
        if (EndsBefore(p, w, code, form))
            break;
        if (form == SC_COLON) {
            bool ends = false;
            if ((state = MeetColon(p, w, &ends)) || ends)
                break;
        }
        w.used = true;
        const bool after_dot = w.after_dot;
        w.after_dot = false;
        if ((state = TakeToken(p, &w, form, after_dot)))
            break;
    }
    if (used_out)
        *used_out = w.used;
    return FinishExpression(p, w, state);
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
