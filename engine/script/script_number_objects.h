// script_number_objects.h: the Number, Boolean and Math built-ins, and the
// engine's wrapper maker for primitive values.
//
// A Number object (class id 10) holds its number, a Boolean object (id 2)
// its boolean, as internal value; Number.prototype and Boolean.prototype
// are such objects themselves (+0 and false). The Math object (id 9) holds
// only its constants and functions. All three classes use the default
// operations. The constructors and the Math object are made on first read
// of their global (the registry's rows and producer).
//
// Math functions convert every argument to a number first and store their
// double results by the double rule (a zero result is the integer 0), so
// the negative zeros they keep are written out case by case.
//
// Under the realm's compatibility option Math also carries "version",
// toLocaleString is toFixed(2) and Math.random(n) draws an integer below n.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "script.h"
#include "script_functions.h"

// The realm's prototype slots that keep Number.prototype and
// Boolean.prototype once they are first used.
constexpr int32_t NUMBER_PROTO_SLOT = 2;
constexpr int32_t BOOLEAN_PROTO_SLOT = 3;

enum : int32_t {
    NUMBER_RADIX_MIN = 2,
    NUMBER_RADIX_MAX = 36,
    NUMBER_RADIX_DEFAULT = 10,
    NUMBER_FIXED_MIN = 0,       // digits of toFixed and toExponential
    NUMBER_FIXED_MAX = 20,
    NUMBER_PRECISION_MIN = 1,   // digits of toPrecision
    NUMBER_PRECISION_MAX = 21,
    NUMBER_LOCALE_DIGITS = 2,   // toLocaleString's toFixed digits under the compatibility option
    MATH_RANDOM_BITS = 30,      // Math.random draws this many bits
};

// The classes, tables, rows and the Math producer the registry lists.
extern const ScriptClass ScriptNumberClass;
extern const ScriptClass ScriptBooleanClass;
extern const ScriptClass ScriptMathClass;
extern const ScriptMethodRow ScriptNumberPrototypeMethods[];
extern const int32_t ScriptNumberPrototypeMethodCount;
extern const ScriptMethodRow ScriptBooleanPrototypeMethods[];
extern const int32_t ScriptBooleanPrototypeMethodCount;
extern const ScriptMethodRow ScriptMathMethods[];
extern const int32_t ScriptMathMethodCount;
extern const ScriptConstructorRow ScriptNumberConstructorRow;
extern const ScriptConstructorRow ScriptBooleanConstructorRow;
extern const ScriptProducer ScriptMathProducer;

// Makers (ScriptObjectMaker shape): the prototypes and the Math object of
// the holder's realm in the generation -> object with one host reference,
// or 0 in the out-of-memory state (a half-made object is dropped).
int32_t Number_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation);
int32_t Boolean_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation);
int32_t Math_MakeObject(ScriptContextHandle ctx, int32_t holder, int32_t generation);
// Puts MAX_VALUE, MIN_VALUE, NaN, NEGATIVE_INFINITY and POSITIVE_INFINITY
// (read-only, hidden, permanent) on the constructor -> 1 / 0.
int Number_AddConstants(ScriptContextHandle ctx, int32_t constructor);

// Wrappers of a number or a boolean in the holder's realm, made with the
// generation word -> object with one host reference, or 0 in the
// out-of-memory state.
int32_t Number_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, const ScriptValue *number);
int32_t Boolean_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, int boolean);
// The engine's wrapper maker (ScriptWrapperMaker): numbers, booleans and
// strings to their wrapper objects; any other value raises a TypeError.
int32_t Script_WrapPrimitive(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                             const ScriptValue *value);

// Class tests by descriptor.
int Number_IsNumberObject(ScriptEngine *engine, int32_t obj);
int Boolean_IsBooleanObject(ScriptEngine *engine, int32_t obj);
// Checks a wrapper: its class and an internal value of the class's type
// (a number type for Number, a boolean for Boolean) -> 1 sound / 0.
int Number_CheckObject(ScriptEngine *engine, int32_t obj);
int Boolean_CheckObject(ScriptEngine *engine, int32_t obj);

// Class name operations.
const char *Number_ClassName(ScriptEngine *engine, int32_t obj);
const char *Boolean_ClassName(ScriptEngine *engine, int32_t obj);
const char *Math_ClassName(ScriptEngine *engine, int32_t obj);

// The natives (ScriptNative).
void Number_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Number_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Number_ToLocaleString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Number_ValueOf(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Number_ToFixed(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Number_ToExponential(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Number_ToPrecision(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Boolean_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Boolean_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Boolean_ValueOf(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Abs(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Ceil(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Floor(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Max(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Min(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Random(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Round(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Acos(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Asin(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Atan(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Atan2(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Cos(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Exp(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Log(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Pow(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Sin(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Sqrt(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Math_Tan(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

