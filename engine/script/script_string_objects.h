// script_string_objects.h: String objects, the String constructor and the
// methods of String.prototype.
//
// Strings stay bytes in the realm's charset. Every length, index and count
// a script sees is counted in characters of that charset; only charCodeAt
// and fromCharCode pass through UCS-2 (big-endian). A String object holds
// one reference on its string as its internal value and an own "length"
// (read-only, hidden, permanent). Its get answers the characters by index
// and the name "-1" with the length.
//
// While no String object has had toString or valueOf assigned or deleted
// (engine flag SCRIPT_ENGINE_STRING_METHODS clear), a String object
// converts to its string without running script.
//
// The pattern methods (match, replace, search, split) are the regular-
// expression module's natives; their rows here point at them.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"
#include "script_functions.h"

// The realm's prototype slot that keeps String.prototype.
constexpr int32_t STRING_PROTO_SLOT = 5;
// The name of a character index: at most this many decimal digits.
constexpr int32_t STRING_INDEX_NAME_MAX = 10;
// The largest position argument after clamping (and the "no end" value).
constexpr int32_t STRING_POSITION_MAX = 2147483647;
// Bytes of one character converted to UCS-2.
constexpr int32_t STRING_UCS2_UNIT = 2;

extern const ScriptClass ScriptStringClass;
extern const ScriptMethodRow ScriptStringPrototypeMethods[];
extern const int32_t ScriptStringPrototypeMethodCount;
extern const ScriptMethodRow ScriptStringStaticMethods[];
extern const int32_t ScriptStringStaticMethodCount;
extern const ScriptConstructorRow ScriptStringConstructorRow;

// A String object over the string (a reference taken; its position cache
// built) in the holder's realm, made with the generation word -> object
// with one host reference, or 0 in the out-of-memory state.
int32_t String_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, ScriptString string);
// String.prototype: a String object over the empty string -> object with
// one host reference, or 0.
int32_t String_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation);

// The class operations.
int String_ClassGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int String_ClassPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                    uint32_t attributes);
int String_ClassDelete(ScriptContextHandle ctx, int32_t obj, Atom atom);
int String_DefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase);
void String_Finalize(ScriptEngine *engine, int32_t obj);

// Checks a String object: class, a string internal value, and an own
// "length" equal to its character count -> 1 sound / 0.
int String_CheckObject(ScriptContextHandle ctx, int32_t obj);

// The pattern methods, provided by the regular-expression module.
void RegExp_StringMatch(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_StringReplace(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_StringSearch(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void RegExp_StringSplit(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
