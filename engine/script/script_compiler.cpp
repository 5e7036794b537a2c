// script_compiler.cpp: the entry point, the token reader, the error texts
// and the statement compiler. Statements are parsed by recursive descent;
// loops, labels, switch, with and try statements are kept on an explicit
// statement stack that break and continue search, innermost first.
//
// Asserts state what the compiler assumes of itself, never what a script
// holds (a script's faults are syntax errors): a statement that compiles
// leaves the statement stack as it found it, every failure leaves an error
// state, the token cursor never passes the last token, and a label is set
// only once it has been made.
#include "engine/script/script_compiler.h"

#include <cstring>

#include "engine/base/check.h"

#include "engine/base/atoms.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_parser.h"
#include "engine/script/script_strings.h"

namespace {

// The texts that end in a space, and kIsMissing that starts with one, are pieces that
// Compile_SyntaxError joins with other text. The rest are whole messages handed on as they stand.
const char kIdentifierMissing[] = "Identifier is missing. ";
const char kUnexpectedIdentifier[] = "This is an unexpected identifier. ";
const char kUnexpectedSymbol[] = "This is an unexpected symbol. ";
const char kIncomplete[] = "Source code is incomplete.";
const char kIsMissing[] = " is missing.";
const char kInvalidReturn[] = "There is an invalid return statement.";
const char kDuplicateLabel[] = "Label name is duplicated.";
const char kNoBreakTarget[] = "Label used in the break statement does not exist.";
const char kNoContinueTarget[] = "Label used in the continue statement does not exist.";
const char kUndefinedLabel[] = "Undefined label has been used.";
const char kBadForInTarget[] = "Assignment operator appears at an invalid position.";

// All token reads go through the one cursor in the parser, which keeps the page it last read
// locked. Callers therefore copy what they need from a token before they look at another.
ScriptToken *TokenAt(Parser *p, int32_t i)
{
    return (ScriptToken *)Pow2Array_CursorSeek(&p->tokens->tokens, i, &p->cursor);
}

// ---------------------------------------------------------------- statement stack

StatementEntry *EntryAt(Parser *p, int32_t i)
{
    assert(i >= 0 && i < p->statements.count);
    return (StatementEntry *)(p->statements.block + (size_t)i * p->statements.stride);
}

// Both ways to fail, too many open statements and a push that fails, are reported as out of
// memory. A label of -1 means the entry offers no such target: with, try and function entries have
// neither, a switch has no continue label.
int32_t PushEntry(Parser *p, int32_t kind, Atom label, int32_t break_label, int32_t continue_label)
{
    if (p->statements.count >= COMPILE_MAX_STATEMENTS)
        return Compile_OutOfMemory(p);
    StatementEntry e{kind, label, break_label, continue_label};
    if (!Script_StackPushElement(&p->statements, &e))
        return Compile_OutOfMemory(p);
    return 0;
}

void PopEntry(Parser *p)
{
    assert(p->statements.count > 0);
    Script_StackPopElement(&p->statements);
}

// op1 holds a label number here, not an instruction index; the numbers are resolved in
// Script_ParseStatement once the whole block is compiled. op2 holds how many block frames the jump
// leaves on its way, 0 when it stays within its own.
int32_t EmitJump(Parser *p, int32_t code, int32_t label, int32_t leave)
{
    ScriptInstr in{};
    in.code = code;
    in.op1 = label;
    in.op2 = leave;
    return Compile_Push(p, &in);
}

int32_t EmitPlain(Parser *p, int32_t code)
{
    ScriptInstr in{};
    in.code = code;
    return Compile_Push(p, &in);
}

// The instruction takes over one reference to the atom, so a caller that still needs the name adds
// a reference first, as Declarator does. TryStatement instead passes on the reference that came
// with the token it took.
int32_t EmitAtom(Parser *p, int32_t code, Atom atom)
{
    ScriptInstr in{};
    in.code = code;
    in.atom = atom;
    if (code == SC_ID || code == SC_LEFTID)
        in.op3 = -1;
    return Compile_Push(p, &in);
}

// An instruction array of its own (switch clause bodies, for updates).
int32_t NewArray(Parser *p, Pow2Array *array, CompileArray *compile)
{
    compile->array = array;
    // Nested arrays count up from the block's own array, which is 0: a switch at the outer level
    // uses 1, a switch inside one of its clauses uses 2. The id is packed above the instruction
    // index in a label's value, hence the upper limit.
    compile->id = p->current->id + 1;
    compile->mark = 0;
    if (compile->id > CODE_MAX_ARRAY_ID || !Pow2Array_Init(array, (int32_t)sizeof(ScriptInstr))) {
        // A null page table marks the array as holding nothing, so a later FreeArray on it returns
        // at once.
        array->pages.table = nullptr;
        array->count = 0;
        return Compile_OutOfMemory(p);
    }
    return 0;
}

// Releases what an array still holds and frees it.
void FreeArray(Pow2Array *array)
{
    if (!array->pages.table)
        return;
    ArrayCursor cursor;
    int32_t n = Pow2Array_CursorBegin(array, 0, &cursor);
    for (int32_t i = 0; i < n; i++)
        Instr_Release((ScriptInstr *)Pow2Array_CursorSeek(array, i, &cursor), 0);
    // The cursor's page lock has to go before the pages themselves are freed.
    if (cursor.page)
        Heap_Unlock(cursor.page);
    HandleArray_FreeAll(&array->pages);
    Heap_Free(array->pages.table);
    array->pages.table = nullptr;
    array->count = 0;
}

int32_t LabelCount(Parser *p) { return p->record->labels.count; }

bool IsStatementKeyword(int32_t code)
{
    switch (code) {
    case SC_KW_BREAK: case SC_KW_CONTINUE: case SC_KW_DO: case SC_FOR: case SC_FUNCTION:
    case SC_KW_IF: case SC_RETURN: case SC_KW_SWITCH: case SC_THROW: case SC_TRY: case SC_VAR:
    case SC_KW_WHILE: case SC_WITH: case SC_SEMICOLON: case SC_LBRACE:
        return true;
    default:
        return false;
    }
}

// The range test comes first because Compile_Peek answers -1 at the end of the text, which must
// not index the table.
bool CanStartExpression(int32_t code)
{
    return code >= 0 && code < SCRIPT_CODE_ATTRIBUTE_COUNT &&
           (kCodeAttributeTable[code].flags & (CODE_FLAG_OPERAND | CODE_FLAG_PREFIX | CODE_FLAG_OPEN));
}

// Consumes the token when it has the code, else raises the unexpected-token
// error for what stands there.
int32_t Want(Parser *p, int32_t code)
{
    // Passing -1 gives a message about the token found only. Compile_Expect is the variant that
    // also names the code that is missing.
    if (Compile_Peek(p) != code)
        return Compile_SyntaxError(p, -1);
    Compile_Skip(p);
    return 0;
}

int32_t Expression(Parser *p, int32_t flags)
{
    // The flags are left in the parser for the expression compiler. They are set anew for each
    // expression, so an EXPR_STOP_IN from a for header does not carry over to the next one.
    p->expression_flags = flags;
    return Compile_RequiredExpression(p);
}

// The ";" that ends a statement, or a line break (or "}") in its place.
int32_t EndStatement(Parser *p)
{
    // The peek has to come before line_break is read, since it is the peek that steps over line
    // tokens and sets the flag.
    int32_t code = Compile_Peek(p);
    if (code == SC_SEMICOLON) {
        Compile_Skip(p);
        return 0;
    }
    // The closing brace is accepted but not consumed, because BlockBody or ClauseBody still has to
    // see it. The end of the text counts as a line break, so a last statement needs no semicolon.
    // With no_asi set, only a real semicolon will do.
    if (p->no_asi || (!p->line_break && code != SC_RBRACE))
        return Compile_SyntaxError(p, SC_SEMICOLON);
    return 0;
}

int32_t Statement(Parser *p, int32_t labels);

// A loop's or switch's break label: the one of the labels right before the
// statement, else a new one. Those labels get the continue label.
int32_t StatementLabels(Parser *p, int32_t labels, int32_t continue_label)
{
    // Must run before the loop or switch pushes its own entry, so that the top entries are the
    // labels. For "a: b: while" labels is 2 and both entries get the loop's continue label, which
    // makes "continue a" and "continue b" valid.
    int32_t top = p->statements.count - 1;
    assert(labels >= 0 && labels <= top + 1);   // each label has its entry on the stack
    for (int32_t i = 0; i < labels; i++)
        if (continue_label >= 0)
            EntryAt(p, top - i)->continue_label = continue_label;
    // Stacked labels share one break label, so looking at the top entry is enough. A loop that
    // takes it over sets it at its end, and LabelledStatement sets it again at the same place.
    if (labels > 0)
        return EntryAt(p, top)->break_label;
    return Compile_NewLabel(p);
}

// "{" statements "}" (the "{" taken).
int32_t BlockBody(Parser *p)
{
    for (;;) {
        if (Compile_Peek(p) == SC_RBRACE) {
            Compile_Skip(p);
            return 0;
        }
        if (int32_t state = Statement(p, 0))
            return state;
    }
}

// if (E) S [else S]. An "else if" chain is compiled in this loop rather
// than by recursion, its jumps over the else branches sharing one label.
int32_t IfStatement(Parser *p)
{
    // For "if (a) A else if (b) B else C" the code is: a, JF l1, A, JMP end, l1: b, JF l2, B, JMP
    // end, l2: C, end. Looping keeps a long chain from using up the nesting depth that Statement
    // counts.
    int32_t end_label = -1;
    for (;;) {
        Compile_Skip(p);  // "if"
        int32_t state;
        if ((state = Want(p, SC_LPAREN)) || (state = Expression(p, 0)) || (state = Want(p, SC_RPAREN)))
            return state;
        int32_t l1 = Compile_NewLabel(p);
        if (l1 < 0 || EmitJump(p, SC_JF, l1, 0) || Statement(p, 0))
            return Compile_State(p);
        if (Compile_Peek(p) != SC_KW_ELSE) {
            Compile_SetLabelHere(p, l1);
            break;
        }
        Compile_Skip(p);
        // The end label is made at the first else only, so a plain if has none and end_label stays
        // -1, which Compile_SetLabelHere ignores.
        if (end_label < 0 && (end_label = Compile_NewLabel(p)) < 0)
            return Compile_State(p);
        if (EmitJump(p, SC_JMP, end_label, 0))
            return Compile_State(p);
        // Set after the jump over the else branch, so that a false condition lands on the first
        // instruction of that branch and not on the jump.
        Compile_SetLabelHere(p, l1);
        if (Compile_Peek(p) == SC_KW_IF)
            continue;
        if ((state = Statement(p, 0)))
            return state;
        break;
    }
    Compile_SetLabelHere(p, end_label);
    return 0;
}

int32_t WhileStatement(Parser *p, int32_t labels)
{
    Compile_Skip(p);
    int32_t top = Compile_NewLabel(p);
    if (top < 0)
        return Compile_State(p);
    // The continue label is the top of the loop, where the condition is evaluated again before
    // each pass.
    int32_t brk = StatementLabels(p, labels, top);
    if (brk < 0 || PushEntry(p, STMT_LOOP, nullptr, brk, top))
        return Compile_State(p);
    Compile_SetLabelHere(p, top);
    int32_t state;
    if ((state = Want(p, SC_LPAREN)) || (state = Expression(p, 0)) || (state = Want(p, SC_RPAREN)) ||
        (state = EmitJump(p, SC_JF, brk, 0)) || (state = Statement(p, 0)) ||
        (state = EmitJump(p, SC_JMP, top, 0)))
        return state;
    Compile_SetLabelHere(p, brk);
    PopEntry(p);
    return 0;
}

int32_t DoStatement(Parser *p, int32_t labels)
{
    Compile_Skip(p);
    int32_t top = Compile_NewLabel(p);
    int32_t cont = Compile_NewLabel(p);
    if (top < 0 || cont < 0)
        return Compile_State(p);
    // A continue in a do loop must still evaluate the condition, so it gets a label of its own,
    // set between the body and the test, and not the label at the top of the body.
    int32_t brk = StatementLabels(p, labels, cont);
    if (brk < 0 || PushEntry(p, STMT_LOOP, nullptr, brk, cont))
        return Compile_State(p);
    Compile_SetLabelHere(p, top);
    int32_t state;
    if ((state = Statement(p, 0)) || (state = Want(p, SC_KW_WHILE)))
        return state;
    Compile_SetLabelHere(p, cont);
    if ((state = Want(p, SC_LPAREN)) || (state = Expression(p, 0)) || (state = Want(p, SC_RPAREN)))
        return state;
    // The ";" after the condition may be left out even on the same line.
    if (Compile_Peek(p) == SC_SEMICOLON)
        Compile_Skip(p);
    else if (p->no_asi)
        return Compile_SyntaxError(p, SC_SEMICOLON);
    if ((state = EmitJump(p, SC_JT, top, 0)))
        return state;
    Compile_SetLabelHere(p, brk);
    PopEntry(p);
    return 0;
}

// A declared name at the next token: SC_VAR, the variable list and, when
// "=" follows, the assignment compiled from the name on.
int32_t Declarator(Parser *p, int32_t flags)
{
    const ScriptToken *t = Compile_PeekToken(p);
    if (!t || t->type != SC_ID)
        return Compile_SyntaxError(p, -1);
    Atom atom = t->atom;
    // One reference for the instruction and, below, one for the variable list. The token keeps its
    // own, which is released when the token is skipped.
    Atom_AddRef(atom, 1);
    if (int32_t state = EmitAtom(p, SC_VAR, atom))
        return state;
    Atom_AddRef(atom, 1);
    if (!Script_WordListAppend(&p->record->variables, (uintptr_t)atom)) {
        Atom_AddRef(atom, -1);
        return Compile_OutOfMemory(p);
    }
    // The name is only peeked at up to here. With an initial value it stays in place, so "x = 1"
    // is compiled as an ordinary assignment expression that starts at x; without one the name is
    // consumed and no further code is made.
    if (Compile_PeekSecond(p) != SC_ASSIGN) {
        Compile_Skip(p);
        return 0;
    }
    return Expression(p, flags);
}

int32_t ForInRest(Parser *p, int32_t brk, int32_t cont)
{
    Compile_Skip(p);  // "in"
    int32_t state;
    if ((state = Expression(p, 0)))
        return state;
    assert(EntryAt(p, p->statements.count - 1)->kind == STMT_LOOP);   // the for statement's own entry
    // Whether a for statement is a for-in shows only when "in" is reached, after its entry was
    // pushed as a plain loop. The kind has to change before the body is compiled, since
    // JumpStatement counts a for-in as a block frame to leave.
    EntryAt(p, p->statements.count - 1)->kind = STMT_FORIN;
    if ((state = EmitPlain(p, SC_FORIN)))
        return state;
    Compile_SetLabelHere(p, cont);
    // Each pass starts here: the instruction jumps to the break label when the loop is over, and
    // its leave count of 1 drops the for-in's own frame, the same count a plain break out of the
    // loop carries.
    if ((state = EmitJump(p, SC_GETPROP, brk, 1)) || (state = Want(p, SC_RPAREN)) ||
        (state = Statement(p, 0)) || (state = EmitJump(p, SC_JMP, cont, 0)))
        return state;
    Compile_SetLabelHere(p, brk);
    PopEntry(p);
    return 0;
}

// After the first ";" of a for statement.
int32_t ForClauses(Parser *p, int32_t brk, int32_t cont)
{
    int32_t top = Compile_NewLabel(p);
    if (top < 0)
        return Compile_State(p);
    Compile_SetLabelHere(p, top);
    int32_t state;
    // An empty condition emits no test at all, so "for (;;)" ends only by a jump or a throw out of
    // its body.
    if (Compile_Peek(p) == SC_SEMICOLON) {
        Compile_Skip(p);
    } else if ((state = Expression(p, 0)) || (state = EmitJump(p, SC_JF, brk, 0)) ||
               (state = Want(p, SC_SEMICOLON))) {
        return state;
    }
    // The update expression stands before the body in the text but runs after it. It is compiled
    // into an array of its own and appended once the body is done. Without an update the array
    // stays zeroed, and the FreeArray calls below do nothing.
    Pow2Array update{};
    CompileArray update_array{};
    int32_t first_label = 0, end_label = 0;
    bool has_update = Compile_Peek(p) != SC_RPAREN;
    if (has_update) {
        if ((state = NewArray(p, &update, &update_array)))
            return state;
        CompileArray *saved = p->current;
        first_label = LabelCount(p);
        p->current = &update_array;
        state = Expression(p, 0);
        p->current = saved;
        // Taken before the body is compiled: a switch in the body uses an array with the same id
        // as the update, and its labels must not fall into the range that the append relocates.
        end_label = LabelCount(p);
        if (state) {
            FreeArray(&update);
            return state;
        }
    }
    if ((state = Want(p, SC_RPAREN)) || (state = Statement(p, 0))) {
        FreeArray(&update);
        return state;
    }
    // A continue lands on the update, or straight on the jump back to the condition when there is
    // none.
    Compile_SetLabelHere(p, cont);
    if (has_update) {
        // The labels from first_label up to end_label were set relative to the update array, so
        // the append gets that range to move them to the update's new place.
        int32_t n = CodeArray_Append(p->block, p->current->array, p->current->id, &update,
                                     update_array.id, first_label, end_label);
        FreeArray(&update);
        if (n < 0)
            return Compile_OutOfMemory(p);
    }
    if ((state = EmitJump(p, SC_JMP, top, 0)))
        return state;
    Compile_SetLabelHere(p, brk);
    PopEntry(p);
    return 0;
}

int32_t ForStatement(Parser *p, int32_t labels)
{
    Compile_Skip(p);
    int32_t state;
    if ((state = EmitPlain(p, SC_FOR)))
        return state;
    int32_t cont = Compile_NewLabel(p);
    if (cont < 0)
        return Compile_State(p);
    int32_t brk = StatementLabels(p, labels, cont);
    if (brk < 0 || PushEntry(p, STMT_LOOP, nullptr, brk, cont))
        return Compile_State(p);
    if ((state = Want(p, SC_LPAREN)))
        return state;
    int32_t code = Compile_Peek(p);
    if (code == SC_VAR) {
        Compile_Skip(p);
        const ScriptToken *t = Compile_PeekToken(p);
        if (!t || t->type != SC_ID)
            return Compile_SyntaxError(p, -1);
        Atom name = t->atom;
        // Declarator consumes the name token, and the name is needed once more if "in" follows.
        // This extra reference goes to the SC_LEFTID instruction in the for-in case and is given
        // back otherwise.
        Atom_AddRef(name, 1);
        state = Declarator(p, EXPR_STOP_COMMA | EXPR_STOP_IN);
        if (!state && Compile_Peek(p) == SC_IN) {
            state = EmitAtom(p, SC_LEFTID, name);
            return state ? state : ForInRest(p, brk, cont);
        }
        Atom_AddRef(name, -1);
        if (state)
            return state;
        for (;;) {
            code = Compile_Peek(p);
            if (code == SC_SEMICOLON)
                break;
            if (code != SC_COMMA)
                return Compile_SyntaxError(p, -1);
            Compile_Skip(p);
            // From the second name on EXPR_STOP_IN is not passed, and only a comma or a semicolon
            // may follow. A for-in therefore takes a single declared name.
            if ((state = Declarator(p, EXPR_STOP_COMMA)))
                return state;
        }
    } else if (code != SC_SEMICOLON) {
        if ((state = Expression(p, EXPR_STOP_IN)))
            return state;
        code = Compile_Peek(p);
        if (code == SC_IN) {
            // The target was compiled as a value before "in" was seen, so its last instruction is
            // now turned into a reference. An expression that cannot be assigned to fails here.
            if (Instr_MakeReference(p->current->array, 1) < 0)
                return Compile_RaiseError(p, kBadForInTarget);
            return ForInRest(p, brk, cont);
        }
        if (code != SC_SEMICOLON)
            return Compile_SyntaxError(p, -1);
    }
    Compile_Skip(p);  // the first ";"
    return ForClauses(p, brk, cont);
}

int32_t VarStatement(Parser *p)
{
    Compile_Skip(p);
    for (;;) {
        if (int32_t state = Declarator(p, EXPR_STOP_COMMA))
            return state;
        if (Compile_Peek(p) != SC_COMMA)
            return EndStatement(p);
        Compile_Skip(p);
    }
}

// break and continue: the target among the statement entries of this
// function, and how many block frames the jump leaves on its way.
int32_t JumpStatement(Parser *p, bool is_break)
{
    Compile_Skip(p);
    Atom label = nullptr;
    const ScriptToken *t = Compile_PeekToken(p);
    // A label counts only on the same line as the keyword: after "break", a line break and "x",
    // the x starts a statement of its own. With no_asi the flag is never set, so the label may
    // then stand on a later line.
    if (t && t->type == SC_ID && !p->line_break) {
        label = t->atom;
        Atom_AddRef(label, 1);
        Compile_Skip(p);
    }
    int32_t state = EndStatement(p);
    int32_t target = -1, leave = 0;
    const char *missing = nullptr;
    if (!state) {
        int32_t top = p->statements.count - 1;
        int32_t found = -1;
        // The search runs from the innermost entry outwards and stops at the function's own entry,
        // so a jump cannot reach a loop or label around the function. A switch is a target for an
        // unlabelled break but is passed over by continue.
        for (int32_t i = top; i >= 0; i--) {
            StatementEntry *e = EntryAt(p, i);
            if (e->kind == STMT_FUNCTION)
                break;
            if (label ? (e->kind == STMT_LABEL && e->label == label)
                      : (e->kind == STMT_LOOP || e->kind == STMT_FORIN || (is_break && e->kind == STMT_SWITCH))) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            missing = label ? kUndefinedLabel : is_break ? kNoBreakTarget : kNoContinueTarget;
        } else {
            StatementEntry *e = EntryAt(p, found);
            target = is_break ? e->break_label : e->continue_label;
            // Happens for a labelled continue whose label stands before something other than a
            // loop: no loop ever filled in the continue label, so it is still -1.
            if (target < 0) {
                missing = kUndefinedLabel;
            } else {
                // Block frames between the jump and its target; a break out
                // of a for-in leaves the for-in's own frame, a continue of a
                // labelled loop stays in it.
                for (int32_t i = top; i > found; i--) {
                    StatementEntry *between = EntryAt(p, i);
                    if (between->kind != STMT_WITH && between->kind != STMT_TRY && between->kind != STMT_FORIN)
                        continue;
                    // The entry is the labelled loop itself, which goes on running, so its frame
                    // is kept. Take a with inside a for-in labelled a: "break a" leaves 2 frames,
                    // the with and the for-in, while "continue a" leaves only the with.
                    if (!is_break && label && between->continue_label == target)
                        continue;
                    leave++;
                }
                // Here the for-in is the target entry itself, which the loop above does not reach,
                // so its frame is added separately.
                if (is_break && !label && e->kind == STMT_FORIN)
                    leave++;
            }
        }
    }
    // The name is released on one path for success and failure alike, which is why the errors
    // found above are only noted and raised after this point.
    if (label)
        Atom_AddRef(label, -1);
    if (state)
        return state;
    if (missing)
        return Compile_RaiseError(p, missing);
    return EmitJump(p, SC_JMP, target, leave);
}

int32_t ReturnStatement(Parser *p)
{
    Compile_Skip(p);
    if (p->record->flags & CODE_TOP_LEVEL)
        return Compile_RaiseError(p, kInvalidReturn);
    // Peeking first brings line_break up to date. After "return", a line break and "x", the
    // function returns undefined and x becomes a separate statement; with no_asi, x is the
    // returned value.
    int32_t code = Compile_Peek(p);
    int32_t state;
    bool value = false;
    if (code == SC_SEMICOLON) {
        Compile_Skip(p);
    } else if (!p->no_asi && (p->line_break || code == SC_RBRACE)) {
        // return without a value
    } else {
        if ((state = Expression(p, 0)) || (state = EndStatement(p)))
            return state;
        value = true;
    }
    // SC_RETURN takes its value from the code before it, so a bare return supplies undefined
    // explicitly.
    if (!value && (state = EmitPlain(p, SCRIPT_UNDEFINED)))
        return state;
    return EmitPlain(p, SC_RETURN);
}

int32_t ThrowStatement(Parser *p)
{
    Compile_Skip(p);
    int32_t state;
    if ((state = Expression(p, 0)) || (state = EndStatement(p)))
        return state;
    return EmitPlain(p, SC_THROW);
}

int32_t WithStatement(Parser *p)
{
    Compile_Skip(p);
    int32_t state;
    if ((state = Want(p, SC_LPAREN)) || (state = Expression(p, 0)) || (state = Want(p, SC_RPAREN)) ||
        (state = EmitPlain(p, SC_WITH)))
        return state;
    p->record->flags |= CODE_HAS_WITH;
    // The entry is pushed only after the object expression, so it covers just the body. Jumps out
    // of the body count this frame in their leave count, since they bypass the SC_POPWITH emitted
    // at the end.
    if ((state = PushEntry(p, STMT_WITH, nullptr, -1, -1)) || (state = Statement(p, 0)))
        return state;
    PopEntry(p);
    return EmitPlain(p, SC_POPWITH);
}

int32_t TryStatement(Parser *p)
{
    Compile_Skip(p);
    // Both labels are made up front because the SC_TRY instruction at the head carries them.
    // Without a catch clause the first is never set, which is why Script_CheckCompiledBlock
    // accepts -1 as the catch target.
    int32_t catch_label = Compile_NewLabel(p);
    int32_t finally_label = Compile_NewLabel(p);
    if (catch_label < 0 || finally_label < 0)
        return Compile_State(p);
    ScriptInstr in{};
    in.code = SC_TRY;
    in.op1 = catch_label;
    in.op2 = finally_label;
    int32_t state;
    if ((state = Compile_Push(p, &in)) || (state = PushEntry(p, STMT_TRY, nullptr, -1, -1)) ||
        (state = Want(p, SC_LBRACE)) || (state = BlockBody(p)))
        return state;
    int32_t code = Compile_Peek(p);
    if (code != SC_CATCH && code != SC_FINALLY)
        return Compile_SyntaxError(p, -1);
    if (code == SC_CATCH) {
        Compile_Skip(p);
        if ((state = Want(p, SC_LPAREN)))
            return state;
        const ScriptToken *t = Compile_PeekToken(p);
        if (!t || t->type != SC_ID)
            return Compile_SyntaxError(p, -1);
        ScriptToken name;
        // Taking the token, not skipping it, moves its reference to the name into the SC_CATCH
        // instruction.
        Compile_Take(p, &name);
        Compile_SetLabelHere(p, catch_label);
        if ((state = EmitAtom(p, SC_CATCH, name.atom)))
            return state;
        p->record->flags |= CODE_HAS_CATCH;
        if ((state = Want(p, SC_RPAREN)) || (state = Want(p, SC_LBRACE)) || (state = BlockBody(p)))
            return state;
    }
    if (Compile_Peek(p) == SC_FINALLY) {
        Compile_Skip(p);
        Compile_SetLabelHere(p, finally_label);
        if ((state = EmitPlain(p, SC_FINALLY)) || (state = Want(p, SC_LBRACE)) || (state = BlockBody(p)))
            return state;
    } else {
        // Without a finally clause the label points at the SC_POPFINALLY that follows, so the
        // finally target exists either way.
        Compile_SetLabelHere(p, finally_label);
    }
    // The entry stays open through the try, catch and finally bodies, so a break out of any of
    // them counts this frame as left.
    PopEntry(p);
    return EmitPlain(p, SC_POPFINALLY);
}

// The statements of one clause, up to "}", "case" or "default".
int32_t ClauseBody(Parser *p)
{
    for (;;) {
        int32_t code = Compile_Peek(p);
        if (code == SC_RBRACE || code == SC_CASE || code == SC_KW_DEFAULT)
            return 0;
        if (int32_t state = Statement(p, 0))
            return state;
    }
}

// switch: the value and the case tests go to the enclosing array, the
// clause bodies to an array of their own appended after the tests.
int32_t SwitchStatement(Parser *p, int32_t labels)
{
    Compile_Skip(p);
    // The continue label is -1, so labels before a switch get none and a "continue" naming them is
    // an error.
    int32_t brk = StatementLabels(p, labels, -1);
    int32_t state;
    if (brk < 0 || (state = PushEntry(p, STMT_SWITCH, nullptr, brk, -1)))
        return Compile_State(p);
    // The labels made from here on belong to the tests, the clauses and whatever is nested in
    // them. This is the start of the range handed to the append.
    int32_t first_label = LabelCount(p);
    CompileArray *saved = p->current;
    Pow2Array clauses{};
    CompileArray clause_array{};
    if ((state = NewArray(p, &clauses, &clause_array)))
        return state;
    int32_t default_label = -1;
    if ((state = Want(p, SC_LPAREN)) || (state = Expression(p, 0)) || (state = Want(p, SC_RPAREN)) ||
        (state = Want(p, SC_LBRACE))) {
        FreeArray(&clauses);
        return state;
    }
    for (;;) {
        int32_t code = Compile_Peek(p);
        if (code == SC_RBRACE) {
            Compile_Skip(p);
            break;
        }
        if (code == SC_CASE) {
            Compile_Skip(p);
            int32_t label = Compile_NewLabel(p);
            if (label < 0)
                break;
            // The array is switched just for setting the label, so it records a position in the
            // clause array. The test expression and its jump go to the enclosing array again.
            p->current = &clause_array;
            Compile_SetLabelHere(p, label);
            p->current = saved;
            if ((state = Expression(p, 0)) || (state = EmitJump(p, SC_CASE, label, 0)))
                break;
        } else if (code == SC_KW_DEFAULT && default_label < 0) {
            Compile_Skip(p);
            // Default gets no test. Its label is used only by the jump after all the tests, so it
            // may stand anywhere among the cases. A second default does not match this branch and
            // is a syntax error.
            default_label = Compile_NewLabel(p);
            if (default_label < 0)
                break;
            p->current = &clause_array;
            Compile_SetLabelHere(p, default_label);
            p->current = saved;
        } else {
            Compile_SyntaxError(p, -1);
            break;
        }
        if (Want(p, SC_COLON))
            break;
        // Bodies follow one another in source order without a jump between them, so a clause that
        // does not break runs on into the next.
        p->current = &clause_array;
        state = ClauseBody(p);
        p->current = saved;
        if (state)
            break;
    }
    // The loop above is left both at the closing brace and on errors, some of which do not put
    // their result in state. The context's error state tells the two apart.
    if ((state = Compile_State(p))) {
        p->current = saved;
        FreeArray(&clauses);
        return state;
    }
    // Reached when no test matched. For "switch (x) { case 1: A; default: B }" the code is: x, 1,
    // CASE L1, JMP D, L1: A, D: B, with the break label at the end.
    if ((state = EmitJump(p, SC_JMP, default_label >= 0 ? default_label : brk, 0))) {
        FreeArray(&clauses);
        return state;
    }
    int32_t n = CodeArray_Append(p->block, saved->array, saved->id, &clauses, clause_array.id,
                                 first_label, LabelCount(p));
    FreeArray(&clauses);
    if (n < 0)
        return Compile_OutOfMemory(p);
    // The end of the clause bodies, set once they are in place: the break
    // label may be older than the labels the append relocates.
    Compile_SetLabelHere(p, brk);
    PopEntry(p);
    return 0;
}

int32_t LabelledStatement(Parser *p, int32_t labels)
{
    ScriptToken name;
    Compile_Take(p, &name);
    Compile_Skip(p);  // ":"
    int32_t state = 0;
    // Only enclosing labels of the same function count as duplicates. Two statements in a row may
    // use the same name, since the first entry is popped before the second is looked at.
    for (int32_t i = p->statements.count - 1; i >= 0; i--) {
        StatementEntry *e = EntryAt(p, i);
        if (e->kind == STMT_FUNCTION)
            break;
        if (e->kind == STMT_LABEL && e->label == name.atom) {
            state = Compile_RaiseError(p, kDuplicateLabel);
            break;
        }
    }
    // A label written directly after another takes over that one's break label, since both end at
    // the same place. The continue label starts at -1 and is filled in by StatementLabels if a
    // loop follows.
    int32_t brk = state ? -1 : labels > 0 ? EntryAt(p, p->statements.count - 1)->break_label : Compile_NewLabel(p);
    if (!state && brk >= 0 && !(state = PushEntry(p, STMT_LABEL, name.atom, brk, -1))) {
        // One more label stands before the inner statement. Statements that take no label count
        // ignore it, but a break naming the label still works through the entry.
        state = Statement(p, labels + 1);
        if (!state) {
            Compile_SetLabelHere(p, brk);
            PopEntry(p);
        }
    }
    // The stack entry uses the name without a reference of its own, so on success the entry is
    // popped before the name is released here.
    Atom_AddRef(name.atom, -1);
    return state ? state : Compile_State(p);
}

// One statement at the next token (a statement must stand there).
// `labels` counts the labels written right before it.
// Eval code: an expression statement's value becomes the completion value
// so far (the other statements leave it as it is).
int32_t KeepCompletion(Parser *p)
{
    if (!(p->record->flags & CODE_COMPLETION_VALUE))
        return 0;
    ScriptInstr in{};
    in.code = SC_VOID;
    in.op1 = CODE_OP_KEEP;
    return Compile_Push(p, &in);
}

int32_t Statement(Parser *p, int32_t labels)
{
    // Remembered for the check at the end. A failed statement may leave entries behind, as the
    // whole compilation is then given up and Script_Compile frees the stack.
    const int32_t entries = p->statements.count;
    // Limits the recursion through nested statements. The depth is taken back before the failure
    // is reported, so the count stays balanced on this path too.
    if (++p->depth > COMPILE_MAX_NESTING) {
        p->depth--;
        return Compile_OutOfMemory(p);
    }
    int32_t code = Compile_Peek(p);
    int32_t state;
    switch (code) {
    // An opening brace at the start of a statement is a block, and "function" below is a
    // declaration; neither gets as far as the expression case.
    case SC_LBRACE: Compile_Skip(p); state = BlockBody(p); break;
    case SC_SEMICOLON: Compile_Skip(p); state = 0; break;
    case SC_VAR: state = VarStatement(p); break;
    case SC_KW_IF: state = IfStatement(p); break;
    case SC_KW_WHILE: state = WhileStatement(p, labels); break;
    case SC_KW_DO: state = DoStatement(p, labels); break;
    case SC_FOR: state = ForStatement(p, labels); break;
    case SC_KW_BREAK: state = JumpStatement(p, true); break;
    case SC_KW_CONTINUE: state = JumpStatement(p, false); break;
    case SC_RETURN: state = ReturnStatement(p); break;
    case SC_THROW: state = ThrowStatement(p); break;
    case SC_WITH: state = WithStatement(p); break;
    case SC_TRY: state = TryStatement(p); break;
    case SC_KW_SWITCH: state = SwitchStatement(p, labels); break;
    case SC_FUNCTION: Compile_Skip(p); state = Compile_Function(p, CODE_KIND_FUNCTION, nullptr); break;
    default:
        // An identifier followed by a colon is a label; that takes a second token of lookahead,
        // because the identifier alone could also start an expression.
        if (!CanStartExpression(code))
            state = Compile_SyntaxError(p, -1);
        else if (code == SC_ID && Compile_PeekSecond(p) == SC_COLON)
            state = LabelledStatement(p, labels);
        else if (!(state = Expression(p, 0)) && !(state = KeepCompletion(p)))
            state = EndStatement(p);
        break;
    }
    p->depth--;
    assert(p->depth >= 0);
    assert(state || Compile_State(p) || p->statements.count == entries);
    (void)entries;
    return state;
}

}  // namespace

// ---------------------------------------------------------------- tokens

int32_t Compile_Peek(Parser *p)
{
    // Answers -1 at the end of the text, which differs from every code the callers compare with.
    const ScriptToken *t = Compile_PeekToken(p);
    return t ? t->type : -1;
}

const ScriptToken *Compile_PeekToken(Parser *p)
{
    Pow2Array *tokens = &p->tokens->tokens;
    // Line tokens are stepped over for good, and what remains of them is line_break, which stays
    // set until the next token is taken. With the tokens a, line, b: after a is taken, a peek
    // returns b and line_break is 1.
    while (tokens->mark < tokens->count) {
        ScriptToken *t = TokenAt(p, tokens->mark);
        if (t->type != SC_LINE)
            return t;
        if (!p->no_asi)
            p->line_break = 1;
        tokens->mark++;
    }
    if (!p->no_asi)
        p->line_break = 1;  // the end of the text counts as a line break
    return nullptr;
}

int32_t Compile_PeekSecond(Parser *p)
{
    // The first peek moves the mark past any line tokens, so that mark + 1 is really behind the
    // next token. Line tokens after it are skipped without touching line_break or the mark.
    if (!Compile_PeekToken(p))
        return -1;
    Pow2Array *tokens = &p->tokens->tokens;
    for (int32_t i = tokens->mark + 1; i < tokens->count; i++) {
        int32_t code = TokenAt(p, i)->type;
        if (code != SC_LINE)
            return code;
    }
    return -1;
}

void Compile_Take(Parser *p, ScriptToken *out)
{
    const ScriptToken *t = Compile_PeekToken(p);
    if (!t) {
        *out = Script_Undefined();
        return;
    }
    *out = *t;
    // The token's reference moves to the caller along with the copy: it has to be released or
    // handed on, as Compile_Skip and TryStatement do.
    p->tokens->tokens.mark++;
    assert(p->tokens->tokens.mark <= p->tokens->tokens.count);
    // Cleared after the peek, which may just have set it for a break in front of this token. From
    // now on the flag speaks of what follows the token.
    p->line_break = 0;
}

void Compile_Skip(Parser *p)
{
    ScriptToken t;
    Compile_Take(p, &t);
    Script_ReleaseToken(p->engine, &t);
}

int32_t Compile_Expect(Parser *p, int32_t code)
{
    if (Compile_Peek(p) != code)
        return Compile_SyntaxError(p, code);
    Compile_Skip(p);
    return 0;
}

// ---------------------------------------------------------------- errors

int32_t Compile_State(Parser *p) { return ((ScriptContext *)p->ctx->block)->error_state; }

int32_t Compile_OutOfMemory(Parser *p)
{
    // An error that is already pending is kept; any other state is replaced by out of memory.
    if (Compile_State(p) != SCRIPT_STATE_PENDING)
        Script_SetOutOfMemory(p->ctx);
    assert(Compile_State(p) != 0);   // callers stop on a non-zero answer
    return Compile_State(p);
}

int32_t Compile_RaiseError(Parser *p, const char *message)
{
    // The first error wins. Callers on the way out may report again without overwriting it.
    if (Compile_State(p))
        return Compile_State(p);
    Script_ThrowSyntaxError(p->ctx, message, (int32_t)strlen(message), p->line);
    return Compile_State(p);
}

int32_t Compile_SyntaxError(Parser *p, int32_t expected)
{
    if (Compile_State(p))
        return Compile_State(p);
    const ScriptToken *t = Compile_PeekToken(p);
    // A plain copy without a reference of its own, so it is not released here.
    ScriptToken token = t ? *t : Script_Undefined();
    int32_t expected_length = 0;
    const char *expected_name = nullptr;
    int64_t length = 0;
    if (expected == SC_ID) {
        length += (int64_t)sizeof kIdentifierMissing - 1;
    } else if (expected >= 0) {
        expected_name = Script_CodeName(expected, &expected_length);
        length += expected_length + (int64_t)sizeof kIsMissing - 1;
    }
    const char *lead = !t ? kIncomplete : token.type == SC_ID ? kUnexpectedIdentifier : kUnexpectedSymbol;
    // The text is measured first, with no buffer, and written in a second call once the block is
    // there. For a missing identifier at the end of the text the length is 23 + 26 = 49, with no
    // token text.
    int32_t token_length = t ? Script_CodeText(nullptr, &token) : 0;
    if (token_length < 0)
        token_length = 0;
    length += (int64_t)strlen(lead) + token_length;
    // The sum is kept in 64 bits so that a very long token cannot overflow it. Past this test the
    // length fits the 32-bit count that the error call takes.
    if (length > INT32_MAX - 64)
        return Compile_OutOfMemory(p);
    char *message = (char *)Heap_Alloc(length + 1);
    if (!message)
        return Compile_OutOfMemory(p);
    int32_t n = 0;
    if (expected == SC_ID) {
        memcpy(message, kIdentifierMissing, sizeof kIdentifierMissing - 1);
        n += (int32_t)sizeof kIdentifierMissing - 1;
    } else if (expected_name) {
        memcpy(message, expected_name, (size_t)expected_length);
        memcpy(message + expected_length, kIsMissing, sizeof kIsMissing - 1);
        n += expected_length + (int32_t)sizeof kIsMissing - 1;
    }
    memcpy(message + n, lead, strlen(lead));
    n += (int32_t)strlen(lead);
    if (token_length > 0) {
        // The token's page stays locked by the cursor; the text is written
        // into a block already made.
        int32_t written = Script_CodeText(message + n, &token);
        // Counts no more than was measured, so n stays within the block even if the second call
        // answers with a larger length.
        n += written < token_length ? written : token_length;
    }
    assert(n >= 0 && n <= length);   // the message fits the block measured for it
    Script_ThrowSyntaxError(p->ctx, message, n, p->line);
    Heap_Free(message);
    return Compile_State(p);
}

// ---------------------------------------------------------------- instructions

int32_t Compile_Push(Parser *p, const ScriptInstr *instr)
{
    // The array is whichever one is current: for updates and switch clauses redirect their code by
    // swapping p->current and restoring it afterwards.
    if (CodeBlock_Push(p->current->array, instr) < 0)
        return Compile_OutOfMemory(p);
    return 0;
}

int32_t Compile_NewLabel(Parser *p)
{
    int32_t label = CodeBlock_NewLabel(p->block);
    // The error is raised here, so callers that see a negative label only need to return the error
    // state.
    if (label < 0)
        Compile_OutOfMemory(p);
    return label;
}

void Compile_SetLabelHere(Parser *p, int32_t label)
{
    // Lets a caller pass a label it never had to make, as IfStatement does for a chain without an
    // else.
    if (label < 0)
        return;
    assert(label < LabelCount(p));
    // The value packs the array id above the index that the next pushed instruction will get. With
    // 5 instructions in array 1 it is (1 << CODE_LABEL_ARRAY_SHIFT) + 5. Setting a label emits
    // nothing, so several labels may share one place.
    CodeBlock_SetLabel(p->block, label,
                       (p->current->id << CODE_LABEL_ARRAY_SHIFT) + p->current->array->count);
}

// ---------------------------------------------------------------- statement lists

int32_t Compile_Parameters(Parser *p)
{
    // An empty list is valid. If something other than a name stands here, it is left for the
    // caller to reject.
    if (Compile_Peek(p) != SC_ID)
        return 0;
    for (;;) {
        ScriptToken name;
        Compile_Take(p, &name);
        // The list takes over the token's reference to the name; only when the append fails is it
        // given back here.
        if (!Script_WordListAppend(&p->record->parameters, (uintptr_t)name.atom)) {
            Atom_AddRef(name.atom, -1);
            return Compile_OutOfMemory(p);
        }
        if (Compile_Peek(p) != SC_COMMA)
            return 0;
        Compile_Skip(p);
        if (Compile_Peek(p) != SC_ID)
            return Compile_SyntaxError(p, SC_ID);
    }
}

int32_t Script_ParseStatement(Parser *p)
{
    // The barrier entry at which the searches for jump targets and duplicate labels stop.
    int32_t state = PushEntry(p, STMT_FUNCTION, nullptr, -1, -1);
    for (;;) {
        if (state)
            return state;
        // The list ends at the first token that cannot begin a statement, such as a closing brace,
        // a stray "else" or the end of the text. Whether that token is allowed there is for the
        // caller to decide; CompileText accepts only the end.
        int32_t code = Compile_Peek(p);
        if (!IsStatementKeyword(code) && !CanStartExpression(code))
            break;
        state = Statement(p, 0);
    }
    PopEntry(p);
    // Besides ending the code, this gives labels set after the last statement an instruction to
    // point at. The break label of a loop that ends the script resolves to this index.
    if ((state = EmitPlain(p, SC_END)))
        return state;
    assert(p->current->array->count > 0);
    // Labels can be resolved only now that every separate array has been appended and all
    // positions are known.
    CodeBlock_ResolveLabels(p->block);
    if (!CodeBlock_Optimize(p->block))
        return Compile_OutOfMemory(p);
    CodeBlock_Flatten(p->block);
    return 0;
}

namespace {

// Tokenizes text and runs `body` over it; then no token may remain.
template <typename Body>
int32_t CompileText(Parser *p, const char *text, int32_t length, int32_t first_line, Body body)
{
    ScriptTokenArray tokens;
    ScriptContext *context = (ScriptContext *)p->ctx->block;
    CharsetId charset = Script_RealmCharset(context->realm);
    // An error set by the tokenizer is passed on. A failure that left no error state is reported
    // as out of memory, so the answer is never 0.
    if (!Script_Tokenize(p->ctx, &tokens, text, length, first_line, charset))
        return Compile_State(p) ? Compile_State(p) : Compile_OutOfMemory(p);
    p->tokens = &tokens;
    p->cursor = ArrayCursor{};
    Pow2Array_CursorBegin(&tokens.tokens, 0, &p->cursor);
    p->line_break = 0;
    int32_t state = body();
    // A body may stop early without failing, for instance a parameter list before a stray symbol.
    // What is left over is then the error.
    if (!state && Compile_Peek(p) >= 0)
        state = Compile_SyntaxError(p, -1);
    // The cursor may still hold a page of this token array locked, and the array is a local one.
    // Lock, cursor and p->tokens are all cleared before a second text is compiled with the same
    // parser.
    if (p->cursor.page)
        Heap_Unlock(p->cursor.page);
    p->cursor = ArrayCursor{};
    Script_FreeTokens(&tokens);
    p->tokens = nullptr;
    return state ? state : Compile_State(p);
}

}  // namespace

HeapHandle Script_Compile(ScriptContextHandle ctx, const char *parameters, int32_t parameters_length,
                          const char *source, int32_t source_length, int32_t first_line, int32_t kind,
                          uint32_t flags)
{
    // A null or negative-length source is compiled as an empty text, which yields a block of just
    // the end instruction.
    if (source_length < 0 || !source)
        source_length = 0;
    if (parameters_length < 0)
        parameters_length = 0;
    ScriptContext *context = (ScriptContext *)ctx->block;
    Parser p{};
    p.ctx = ctx;
    p.engine = context->engine;
    p.realm = context->realm;
    p.line = -1;
    p.no_asi = (((ScriptRealm *)p.realm->block)->options & SCRIPT_REALM_NO_ASI) != 0;
    p.pool = &p.engine->code_lists;
    ScriptString text = Script_NewString(source, source_length);
    if (!text) {
        Compile_OutOfMemory(&p);
        return nullptr;
    }
    HeapHandle block = CodeBlock_New(p.pool, text, kind, flags);
    // Gives back the reference from creating the string, whether or not the block was made.
    Script_ReleaseString(text, -1);
    if (!block) {
        Compile_OutOfMemory(&p);
        return nullptr;
    }
    p.block = block;
    // The block stays locked while it is compiled, because p.record and the instruction array
    // inside it are used as plain pointers until the unlock below.
    p.record = (CodeBlock *)Heap_Lock(block);
    CompileArray own{&p.record->instructions, 0, 0};
    p.current = &own;
    Script_StackInit(&p.items, (uint16_t)sizeof(int32_t[4]), (uint16_t)sizeof(int32_t[4]));
    Script_StackInit(&p.statements, (uint16_t)sizeof(StatementEntry), (uint16_t)sizeof(StatementEntry));
    int32_t state = 0;
    // Parameters and body are tokenized separately and each must be used up completely, so a
    // parameter text cannot run on into the body. Both count lines from first_line.
    if (parameters)
        state = CompileText(&p, parameters, parameters_length, first_line,
                            [&] { return Compile_Parameters(&p); });
    if (!state)
        state = CompileText(&p, source, source_length, first_line,
                            [&] { return Script_ParseStatement(&p); });
    // A compiled text leaves no statement open.
    assert(state || Compile_State(&p) || (p.statements.count == 0 && p.depth == 0));
    Script_StackFree(&p.items);
    Script_StackFree(&p.statements);
    Heap_Unlock(block);
    // The parser's stacks and the lock are released before this test, so success and failure share
    // the cleanup. On failure the block is dropped and the reason remains in the context's error
    // state; on success the caller gets the block's reference.
    if (state || Compile_State(&p)) {
        CodeBlock_AddRef(block, -1);
        return nullptr;
    }
    CodeBlock_CheckIfOn(block);
    return block;
}

namespace {

// Whether a code may stand in a finished block.
bool Executable(int32_t code)
{
    // The range tests in this function rely on the order of the codes in their header, so a code
    // added or moved there can change what passes here.
    if (code >= SCRIPT_NAN && code <= SCRIPT_OBJECT)
        return true;
    switch (code) {
    case SC_DOTID: case SC_ID: case SC_LEFTID: case SC_CASE: case SC_CATCH: case SC_DELETE:
    case SC_FINALLY: case SC_FOR: case SC_FUNCTION: case SC_IN: case SC_INSTANCEOF: case SC_NEW:
    case SC_RETURN: case SC_THIS: case SC_THROW: case SC_TRY: case SC_TYPEOF: case SC_VAR:
    case SC_VOID: case SC_WITH: case SC_COLON: case SC_QUESTION: case SC_CALL: case SC_DEFINE:
        return true;
    default:
        break;
    }
    // The excluded codes are punctuation and comment marks that lie among the operators but guide
    // only the reading of the text.
    if (code >= SC_NOT && code <= SC_BITNOT)
        return code != SC_LPAREN && code != SC_RPAREN && code != SC_BLOCK_COMMENT &&
               code != SC_LINE_COMMENT && code != SC_SEMICOLON && code != SC_HTML_COMMENT &&
               code != SC_LBRACKET && code != SC_RBRACKET && code != SC_LBRACE && code != SC_RBRACE;
    return (code >= SC_ADD && code <= SC_PROPREF) || (code >= SC_JMP && code <= SC_END);
}

// Lists the codes whose op1 is an instruction index in a finished block. SC_TRY is not among them
// because it has two targets with different ranges, which the block check tests itself.
bool IsJump(int32_t code)
{
    switch (code) {
    case SC_JMP: case SC_JT: case SC_JF: case SC_GETPROP: case SC_CASE: case SC_AND: case SC_OR:
    case SC_QUESTION: case SC_COLON:
        return true;
    default:
        return false;
    }
}

}  // namespace

int Script_CheckCompiledBlock(HeapHandle block)
{
    // A null handle or a block that is not finished fails at once, before its instructions are
    // read.
    if (!block || !(((CodeBlock *)block->block)->flags & CODE_FINISHED))
        return 0;
    CodeCursor cursor;
    int32_t count = CodeBlock_BeginScan(block, &cursor);
    // The count is tested first, so an empty block never has its last instruction looked up.
    int ok = count >= 1 && CodeBlock_Get(&cursor, count - 1)->code == SC_END;
    // Stops at the first instruction that fails. Jump targets must lie inside the block: with 5
    // instructions, 0 to 4 pass and 5 does not. A try may have -1 for its catch target but needs a
    // real finally target.
    for (int32_t i = 0; ok && i < count; i++) {
        ScriptInstr *in = CodeBlock_Get(&cursor, i);
        ok = Executable(in->code);
        if (IsJump(in->code))
            ok = ok && in->op1 >= 0 && in->op1 < count;
        else if (in->code == SC_TRY)
            ok = ok && in->op1 >= -1 && in->op1 < count && in->op2 >= 0 && in->op2 < count;
        else if (in->code == SC_FUNCTION)
            ok = ok && in->block && (((CodeBlock *)in->block->block)->flags & CODE_FINISHED);
    }
    // Runs on failure too, so the scan is closed on every path past the first test.
    CodeBlock_EndScan(&cursor);
    CodeBlock *b = (CodeBlock *)Heap_Lock(block);
    // Nested functions are checked by recursion, down to any depth. Id 0 ends the list, and one
    // bad function makes the whole block fail.
    for (int32_t id = b->nested.first; ok && id; id = Script_WordListNext(&b->nested, id))
        ok = Script_CheckCompiledBlock((HeapHandle)Script_WordListGet(&b->nested, id));
    Heap_Unlock(block);
    return ok;
}
