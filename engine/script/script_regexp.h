// script_regexp.h: RegExp objects, RegExp.prototype, the "$1".."$9"
// properties of the global RegExp, and the natives of the String methods
// that take expressions (match, replace, search, split).
//
// A RegExp object holds one reference on a compiled expression of the
// engine's node store (its internal value {SCRIPT_REGEXP_VALUE, root id});
// finalize and compile release it. Offsets inside the engine are bytes;
// every index scripts see (lastIndex, index, search results, replacement
// function arguments) counts characters of the realm's charset.
#pragma once

#include <cstdint>

#include "script.h"
#include "script_functions.h"
#include "script_strings.h"

enum : int32_t {
    SCRIPT_REGEXP_VALUE = 1022,   // internal value tag of RegExp objects
    REGEXP_FLAGS_MAX = 3,         // characters of a flags text
    REGEXP_DOLLARS = 9,           // "$1" to "$9"
};

extern const ScriptClass ScriptRegExpClass;
extern const ScriptMethodRow ScriptRegExpPrototypeMethods[];
extern const int32_t ScriptRegExpPrototypeMethodCount;
extern const ScriptConstructorRow ScriptRegExpConstructorRow;

// Compiles the pattern with the flags text (null: none) -> root id with one
// reference, or 0 with a SyntaxError raised or the out-of-memory state.
int32_t RegExp_CompileText(ScriptContextHandle ctx, ScriptString pattern, ScriptString flags);
// Parses a flags text: the flag bits, or -1 when it is not at most three
// distinct characters of g, i and m.
int32_t RegExp_ParseFlags(const char *text, int32_t length);
// A RegExp object over a compiled expression (its reference passes to the
// object) with "source" the text: one host reference, or 0 (the expression
// released, the context's error set).
int32_t RegExp_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, int32_t root,
                         ScriptString source);
int RegExp_IsRegExp(ScriptEngine *engine, int32_t obj);
// The root id an object holds, 0 for other objects.
int32_t RegExp_RootOf(ScriptEngine *engine, int32_t obj);
// Rewrites "$1".."$n" of the global RegExp after a successful match -> 1 / 0.
int RegExp_UpdateDollars(ScriptContextHandle ctx, int32_t holder, const RegExpMatchResult *result);

// The RegExp constructor and RegExp.prototype's methods.
void RegExp_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_CompileMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_Exec(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_Test(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
int32_t RegExp_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation);

// String.prototype's match, replace, search and split.
void RegExp_StringMatch(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_StringReplace(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_StringSearch(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_StringSplit(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

// Replacement text expansion: appends text with its $ forms expanded for
// the match in result (groups slots 1 and up) to the builder of out -> 1 / 0.
int RegExp_ExpandReplacement(ScriptString out, ScriptStringBuilder *b, const char *text, int32_t length,
                             const RegExpMatchResult *result, int32_t charset);
