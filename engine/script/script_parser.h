// script_parser.h: the state the statement compiler (script_compiler.cpp)
// and the expression compiler (script_expressions.cpp) share while one
// source is compiled, and the functions each offers the other.
//
// Tokens are taken from the scanner's array in order; a taken token's
// payload (atom, string) belongs to the taker. Instructions go to the
// current instruction array: the code block's own, or a temporary array
// (switch clause bodies, the update clause of "for") appended later.
// Every error leaves the context in state 6 (a SyntaxError, lineNumber -1)
// or 7 (out of memory) and makes the functions answer that state.
#pragma once

#include <cstdint>

#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/script/script_scanner.h"
#include "engine/script/script_stacks.h"

// Machine-stack recursion (nested statements, function, array and object
// literals) deeper than this ends the compile as out of memory.
constexpr int32_t COMPILE_MAX_NESTING = 400;
// Items of the expression stack (operators and open brackets of every
// expression being compiled); beyond it, out of memory.
constexpr int32_t COMPILE_MAX_ITEMS = 16384;
// Entries of the statement stack (loops, labels, switch, with, try of the
// statements being compiled); beyond it, out of memory.
constexpr int32_t COMPILE_MAX_STATEMENTS = 4096;

// Expression flags.
enum : int32_t {
    EXPR_ARGUMENTS = 1,     // inside a call's argument list: "," counts an argument
    EXPR_STOP_COMMA = 2,    // the expression ends at ","
    EXPR_STOP_IN = 4,       // the expression ends at "in"
    EXPR_STOP_NOW = 8,      // the expression ends at the next token
};

// An instruction array being filled, with its id (0 the block's own) and
// its folding barrier (the position of the last label set by a branch).
struct CompileArray {
    Pow2Array *array;
    int32_t id;
    int32_t mark;
};

// An entry of the statement stack.
enum : int32_t {
    STMT_FUNCTION = 0,      // the body of a function (or the top-level text): searches stop here
    STMT_LABEL,
    STMT_LOOP,              // for, while, do
    STMT_FORIN,
    STMT_SWITCH,
    STMT_WITH,
    STMT_TRY,
};

struct StatementEntry {
    int32_t kind;           // STMT_*
    Atom label;             // STMT_LABEL: its name (not counted: the token's reference is held by the entry's owner)
    int32_t break_label;    // -1 none
    int32_t continue_label; // -1 none
};

struct Parser {
    ScriptContextHandle ctx;
    ScriptEngine *engine;
    ScriptRealmHandle realm;
    ListPool *pool;             // the word lists of the code blocks
    HeapHandle block;           // the code block being filled (locked)
    CodeBlock *record;          // its record while locked
    CompileArray *current;      // where instructions go
    ScriptTokenArray *tokens;   // the token array (its mark is the next token)
    ArrayCursor cursor;         // over the token array
    int32_t line_break;         // SC_LINE tokens were skipped before the next token
    int32_t no_asi;             // realm option 8: no automatic semicolons
    int32_t expression_flags;   // EXPR_*
    int32_t depth;              // machine-stack recursion
    ScriptCompileStack items;   // the expression compiler's items
    ScriptCompileStack statements;  // StatementEntry
    int32_t line;               // the line errors report: always -1
};

// Tokens. Peek skips line tokens (noting the line break) and answers the
// next token's code, or -1 at the end; PeekToken also gives the token (a
// pointer valid until the next allocation). PeekSecond answers the code of
// the token after the next one (-1 none). Take consumes the next token and
// hands its payload to the caller; Skip consumes and releases it.
int32_t Compile_Peek(Parser *p);
const ScriptToken *Compile_PeekToken(Parser *p);
int32_t Compile_PeekSecond(Parser *p);
void Compile_Take(Parser *p, ScriptToken *out);
void Compile_Skip(Parser *p);
// Consumes the next token when it has the code, else raises the
// missing-punctuator error: 0, or the error state.
int32_t Compile_Expect(Parser *p, int32_t code);

// Errors. SyntaxError builds "<expected> is missing." (a punctuator),
// "Identifier is missing. " (SC_ID) or nothing (-1), then the text for the
// next token (or "Source code is incomplete." at the end); RaiseError
// raises a fixed message. Both answer 6. OutOfMemory answers 7.
int32_t Compile_SyntaxError(Parser *p, int32_t expected);
int32_t Compile_RaiseError(Parser *p, const char *message);
int32_t Compile_OutOfMemory(Parser *p);
// The context's error state (0 none).
int32_t Compile_State(Parser *p);

// Instructions into the current array: 0, or the error state (the
// instruction's payload released on failure).
int32_t Compile_Push(Parser *p, const ScriptInstr *instr);
// Label helpers: a new label (or -1 with out of memory raised), and
// setting one at the current position of the current array.
int32_t Compile_NewLabel(Parser *p);
void Compile_SetLabelHere(Parser *p, int32_t label);

// Expressions (script_expressions.cpp): compile up to the token that ends
// the expression, which is left in place. `used` (may be null) tells
// whether a token was taken. The Required form raises "Expression is
// missing." when none was.
int32_t Script_ParseExpression(Parser *p, int32_t *used);
int32_t Compile_RequiredExpression(Parser *p);
// A function literal at the "function" token (already taken): kind 2 a
// declaration (the "}" consumed, nothing emitted), 3 an expression. For
// kind 3 the nested block's handle goes to *out. 0 or the error state.
int32_t Compile_Function(Parser *p, int32_t kind, HeapHandle *out);

// The statements of a body up to the token that ends the list, then the
// end of code, labels resolved, slots resolved and the compact form.
int32_t Script_ParseStatement(Parser *p);
// identifier ("," identifier)* into the block's parameter list.
int32_t Compile_Parameters(Parser *p);
