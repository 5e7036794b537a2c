// script_numbers.h: numbers inside the script engine and the primitive
// operations on values: the store rules of the six number types, ToNumber,
// ToInt32, ToBoolean, text forms, arithmetic, equality, less-than and the
// operator entries the interpreter dispatches to by operator code.
#pragma once

#include <cstdint>

#include "engine/script/number_text.h"
#include "engine/script/script.h"
#include "engine/script/script_codes.h"

// Store rules of Script_SetNumber.
enum : int32_t {
    SCRIPT_STORE_NAN = 0,
    SCRIPT_STORE_INFINITY = 1,
    SCRIPT_STORE_NEG_INFINITY = 2,
    SCRIPT_STORE_DOUBLE = 3,     // zero becomes integer 0; beyond the largest double an infinity
    SCRIPT_STORE_INTEGRAL = 4,   // in the 32-bit range: the truncated integer; else as 3
    SCRIPT_STORE_TYPE_ONLY = 5,  // the given type with payload 0
};

// Text form length bound of a double.
enum : int32_t { SCRIPT_NUMBER_TEXT_MAX = NUMBER_TEXT_BUFFER };

void Script_SetNumber(ScriptValue *out, int32_t type, double x, int32_t rule);
// A number read from text as a value.
void Script_SetTextNumber(ScriptValue *out, const TextNumber &n);
// The double of a number: NaN and the infinities as themselves, negative
// zero as +0.0; 0.0 for a value that is no number.
double Script_NumberToDouble(const ScriptValue *number);
int Script_NumberIsZero(const ScriptValue *number);
int Script_NumberIsPositive(const ScriptValue *number);

// The charset of a realm's text (UTF-8 while it is not known).
CharsetId Script_RealmCharset(ScriptRealmHandle realm);

void Script_ToNumberValue(const ScriptValue *value, ScriptRealmHandle realm, ScriptValue *out);
void Script_ToIntegerValue(ScriptValue *number);
int32_t Script_ToInt32(const ScriptValue *value, ScriptRealmHandle realm);
int Script_ToClampedInt(const ScriptValue *number, int32_t *out);
void Script_SetUInt32(ScriptValue *out, uint32_t n);
uint32_t Script_RelativeIndex(const ScriptValue *number, uint32_t length);
uint32_t Script_ClampCount(const ScriptValue *number, uint32_t limit);
int Script_ToBoolean(const ScriptValue *value);
ScriptString Script_ToString(const ScriptValue *value);
int Script_ToStringValue(ScriptContextHandle ctx, const ScriptValue *value, ScriptValue *out);
// The text form without a terminator; with no buffer, the length it would
// write (SCRIPT_NUMBER_TEXT_MAX for a double, an upper bound).
int32_t Script_ValueText(char *buffer, const ScriptValue *value);
int Script_DropTempString(ScriptValue *value);
int32_t Script_IsCallable(const ScriptValue *value);

int Script_NumberSign(const ScriptValue *value, ScriptRealmHandle realm);
int Script_NumberIsOdd(const ScriptValue *number);
int Script_CompareMagnitudeToOne(const ScriptValue *number);
void Script_FloorDivCarry(ScriptValue *carry, ScriptValue *value, int32_t divisor,
                          ScriptRealmHandle realm);

void Script_NumberAdd(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                      ScriptValue *out);
void Script_NumberSub(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                      ScriptValue *out);
void Script_NumberMul(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                      ScriptValue *out);
void Script_NumberDiv(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                      ScriptValue *out);
void Script_NumberMod(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                      ScriptValue *out);
void Script_NumberNegate(const ScriptValue *value, ScriptRealmHandle realm, ScriptValue *out);

int Script_Add(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b,
               ScriptValue *out);
int Script_StrictEquals(const ScriptValue *a, const ScriptValue *b, ScriptValue *out);
void Script_LooseEquals(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                        ScriptValue *out);
void Script_LessThan(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b,
                     ScriptRealmHandle realm, ScriptValue *out);
int Script_BinaryOperation(ScriptContextHandle ctx, int32_t code, const ScriptValue *a,
                           const ScriptValue *b, ScriptValue *out);
int Script_UnaryOperation(int32_t code, const ScriptValue *a, ScriptRealmHandle realm,
                          ScriptValue *out);
