// script_numbers.cpp: number semantics and value conversions. Integer
// arithmetic stays in 32 bits while the exact result fits; the overflow
// tests come before any double work.
#include "engine/script/script_numbers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/charset_compare.h"
#include "engine/script/script_strings.h"

namespace {

const double kTwoTo32 = 4294967296.0;
// The smallest positive double, so fabs(x) below it holds for a zero and for nothing else.
const double kSmallestDenormal = 5e-324;
const char kDelayedPrefix[] = "[delayobject ";
const char kObjectPrefix[] = "[object ";
// What ToNumber leaves for a value it does not convert (compiler items).
const ScriptValue kNaN = [] {
    ScriptValue v{};
    v.type = SCRIPT_NAN;
    return v;
}();

// Keeps a string's block in place while its bytes are read through calls
// that may allocate (charset decoding).
struct StringLock {
    // The constructor locks and the destructor unlocks, so an early return cannot leave the block
    // pinned. Take the byte pointer after the lock: an allocation may move an unlocked block and
    // leave an older pointer dangling.
    ScriptString string;
    explicit StringLock(ScriptString s) : string(s) { Heap_Lock(string); }
    ~StringLock() { Heap_Unlock(string); }
    // A copy would unlock the same block a second time.
    StringLock(const StringLock &) = delete;
    StringLock &operator=(const StringLock &) = delete;
};

// A null context gives a null realm, which Script_RealmCharset reads as UTF-8.
ScriptRealmHandle ContextRealm(ScriptContextHandle ctx)
{
    return ctx ? static_cast<ScriptContext *>(ctx->block)->realm : nullptr;
}

// The smaller number type of two numbers.
int32_t MinType(const ScriptValue *a, const ScriptValue *b) { return a->type < b->type ? a->type : b->type; }

bool IsNaN(const ScriptValue *v) { return v->type == SCRIPT_NAN; }
bool IsInfinite(const ScriptValue *v) { return v->type == SCRIPT_INFINITY || v->type == SCRIPT_NEG_INFINITY; }

// Everything but the type stays zero. The integer paths rely on this: they read the integer field
// of a negative zero and expect 0 there.
void SetType(ScriptValue *out, int32_t type) { Script_SetNumber(out, type, 0.0, SCRIPT_STORE_TYPE_ONLY); }
// Cannot produce a negative zero: -0.0 compares equal to 0.0 and is stored as the integer 0.
// Callers that must keep the sign choose SCRIPT_NEG_ZERO themselves.
void SetDouble(ScriptValue *out, double x) { Script_SetNumber(out, SCRIPT_DOUBLE, x, SCRIPT_STORE_DOUBLE); }
void SetIntegral(ScriptValue *out, double x) { Script_SetNumber(out, SCRIPT_DOUBLE, x, SCRIPT_STORE_INTEGRAL); }
// +0 when the signs agree, negative zero when not.
void SetSignedZero(ScriptValue *out, bool agree) { SetType(out, agree ? SCRIPT_INT : SCRIPT_NEG_ZERO); }
// A product or quotient: below the smallest denormal it is the zero of
// the operands' combined sign, else the double.
void SetScaled(ScriptValue *out, double x, bool agree)
{
    // This test has to come before SetDouble, which drops the sign of a zero. For example -1e-200
    // * 1e-200 underflows to zero and must end as negative zero, since the operands' signs differ.
    if (fabs(x) < kSmallestDenormal)
        SetSignedZero(out, agree);
    else
        SetDouble(out, x);
}

// Both operands as numbers.
void ToNumbers(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm, ScriptValue *na,
               ScriptValue *nb)
{
    Script_ToNumberValue(a, realm, na);
    Script_ToNumberValue(b, realm, nb);
}

// The double of any number, the special types included.
double FullDouble(const ScriptValue *n)
{
    // Differs from Script_NumberToDouble in the negative zero, which that function turns into
    // plain 0.0. SignBit needs the sign kept so that 5 / -0 becomes -Infinity.
    switch (n->type) {
    case SCRIPT_NAN: return NAN;
    case SCRIPT_INFINITY: return HUGE_VAL;
    case SCRIPT_NEG_INFINITY: return -HUGE_VAL;
    case SCRIPT_NEG_ZERO: return -0.0;
    default: return Script_NumberToDouble(n);
    }
}

// The sign of a number by its bits (negative zero is negative).
bool SignBit(const ScriptValue *n) { return std::signbit(FullDouble(n)); }

// With a null buffer this only measures. No terminating zero is written, so the returned length is
// the sole mark of where the text ends.
int32_t CopyText(char *buffer, const char *text)
{
    int32_t n = (int32_t)strlen(text);
    if (buffer)
        memcpy(buffer, text, n);
    return n;
}

// Gives "[object " + class name + "]", or just its length for a null buffer. A value without an
// engine, or a class without a name operation, is called "Object": 8 + 6 + 1 = 15 bytes.
int32_t ObjectText(char *buffer, const ScriptValue *value)
{
    const ScriptClass *cls = value->engine ? Script_ObjectClass(value->engine, value->index) : nullptr;
    const char *name = cls && cls->name ? cls->name(value->engine, value->index) : "Object";
    // The cap bounds the whole text, which is what lets Script_ToString use a fixed local buffer.
    // Both passes compute the same length as long as the class name does not change between them.
    int32_t name_length = (int32_t)strnlen(name ? name : "", SCRIPT_CLASS_NAME_MAX);
    int32_t prefix = (int32_t)sizeof kObjectPrefix - 1;
    if (buffer) {
        memcpy(buffer, kObjectPrefix, prefix);
        memcpy(buffer + prefix, name, name_length);
        buffer[prefix + name_length] = ']';
    }
    return prefix + name_length + 1;
}

int32_t DelayedText(char *buffer, const ScriptValue *value)
{
    char text[NUMBER_TEXT_BUFFER];
    int n = snprintf(text, sizeof text, "%s%lx]", kDelayedPrefix,
                     (unsigned long)(uintptr_t)value->engine);
    return CopyText(buffer, n > 0 ? text : "");
}

// Categories of strict equality.
enum Category { CAT_NUMBER, CAT_UNDEFINED, CAT_NULL, CAT_BOOLEAN, CAT_STRING, CAT_OBJECT, CAT_OTHER };

// All number types, NaN included, fall into one category, so an integer 3 and a double 3.0 meet in
// the same comparison. Both string types share a category in the same way.
Category CategoryOf(const ScriptValue *v)
{
    if (Script_IsNumber(*v))
        return CAT_NUMBER;
    switch (v->type) {
    case SCRIPT_UNDEFINED: return CAT_UNDEFINED;
    case SCRIPT_NULL: return CAT_NULL;
    case SCRIPT_BOOLEAN: return CAT_BOOLEAN;
    case SCRIPT_STRING:
    case SCRIPT_STRING2: return CAT_STRING;
    case SCRIPT_OBJECT: return CAT_OBJECT;
    default: return CAT_OTHER;
    }
}

bool FalsyObject(const ScriptValue *v) { return v->engine && Script_IsFalsyObject(v->engine, v->index); }

// Strict equality as 1 or 0, without conversions. Besides StrictEquals, LooseBool ends here once
// its two operands are in the same category.
int32_t StrictBool(const ScriptValue *a, const ScriptValue *b)
{
    Category ca = CategoryOf(a), cb = CategoryOf(b);
    if (ca != cb) {
        // The one case where different categories can be strictly equal: an object its class
        // reports as falsy equals undefined. Null does not get this treatment here, only in
        // LooseBool.
        if (ca == CAT_OBJECT && cb == CAT_UNDEFINED)
            return FalsyObject(a);
        if (cb == CAT_OBJECT && ca == CAT_UNDEFINED)
            return FalsyObject(b);
        return 0;
    }
    switch (ca) {
    case CAT_NUMBER: {
        if (IsNaN(a) || IsNaN(b))
            return 0;
        // NaN is already excluded and the infinities rank below the finite types, so the smaller
        // type is an infinity exactly when at least one operand is infinite. Equal types then mean
        // the same infinity.
        int32_t m = MinType(a, b);
        if (m == SCRIPT_INFINITY || m == SCRIPT_NEG_INFINITY)
            return a->type == b->type;
        // Negative zero converts to 0.0 here, so -0 equals 0, and an integer equals a double of
        // the same value.
        return Script_NumberToDouble(a) == Script_NumberToDouble(b);
    }
    case CAT_UNDEFINED:
    case CAT_NULL: return 1;
    case CAT_BOOLEAN: return a->integer == b->integer;
    case CAT_STRING: {
        // Lengths are compared first, so memcmp never reads past the shorter string. The
        // comparison is by raw bytes; the charset plays no part, unlike in LessBool.
        int32_t n = Script_StringLength(a->string);
        return n == Script_StringLength(b->string) &&
               memcmp(Script_StringBytes(a->string), Script_StringBytes(b->string), n) == 0;
    }
    case CAT_OBJECT: return a->index == b->index;
    // Values outside the script types, such as the compiler's items, are unequal even to
    // themselves.
    default: return 0;
    }
}

// Loose equality: operands of one category go to StrictBool, otherwise one side is converted and
// the test repeated. The depth counts boolean conversions. For true == "1", the boolean becomes 1,
// the string becomes 1 in the second round, and the answer is 1.
int32_t LooseBool(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm, int depth)
{
    Category ca = CategoryOf(a), cb = CategoryOf(b);
    if (ca == cb)
        return StrictBool(a, b);
    ScriptValue n = kNaN;
    if (ca == CAT_STRING && cb == CAT_NUMBER) {
        Script_ToNumberValue(a, realm, &n);
        return StrictBool(&n, b);
    }
    if (ca == CAT_NUMBER && cb == CAT_STRING) {
        Script_ToNumberValue(b, realm, &n);
        return StrictBool(a, &n);
    }
    bool nullish_a = ca == CAT_UNDEFINED || ca == CAT_NULL;
    bool nullish_b = cb == CAT_UNDEFINED || cb == CAT_NULL;
    if (nullish_a && nullish_b)
        return 1;
    // An object equals null or undefined only when its class reports it as falsy. This stands
    // before the boolean steps, but a boolean never reaches it because nullish_b is false then.
    if (ca == CAT_OBJECT && nullish_b)
        return FalsyObject(a);
    if (cb == CAT_OBJECT && nullish_a)
        return FalsyObject(b);
    // A boolean becomes a number once; two rounds settle every pair.
    if (ca == CAT_BOOLEAN && depth < 2) {
        Script_ToNumberValue(a, realm, &n);
        return LooseBool(&n, b, realm, depth + 1);
    }
    if (cb == CAT_BOOLEAN && depth < 2) {
        Script_ToNumberValue(b, realm, &n);
        return LooseBool(a, &n, realm, depth + 1);
    }
    // What is left is unequal. That covers an object against a number or a string, since no
    // conversion of the object to a primitive is attempted here, and null against 0, so null ==
    // false is false.
    return 0;
}

// Less-than: 1, 0, or -1 when a NaN took part.
int32_t LessBool(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b,
                 ScriptRealmHandle realm)
{
    // Two strings are ordered as text, so "10" comes before "9". With a single string operand both
    // sides become numbers, and "10" < 9 is false.
    if (a->type == SCRIPT_STRING && b->type == SCRIPT_STRING) {
        CharsetId charset = Script_RealmCharset(realm ? realm : ContextRealm(ctx));
        // The byte pointers are passed into a comparison that decodes characters, so both blocks
        // must stay put until it returns.
        StringLock lock_a(a->string), lock_b(b->string);
        int32_t difference = Charset_CompareTexts(
            Script_StringBytes(a->string), Script_StringLength(a->string), charset,
            Script_StringBytes(b->string), Script_StringLength(b->string), charset, nullptr, 0);
        return difference < 0;
    }
    ScriptValue na = kNaN, nb = kNaN;
    ToNumbers(a, b, realm, &na, &nb);
    // The number types rank NaN, Infinity, -Infinity, double, integer, negative zero. The smaller
    // of the two types is therefore the special case that decides, and each label below can assume
    // that no lower type is present.
    switch (MinType(&na, &nb)) {
    case SCRIPT_NAN: return -1;
    // At least one side is +Infinity. The left is smaller only if it is not that one itself;
    // Infinity < Infinity is false.
    case SCRIPT_INFINITY: return na.type != SCRIPT_INFINITY;
    // No +Infinity is present here, so -Infinity on the left is smaller than whatever is on the
    // right unless that is -Infinity too. With -Infinity only on the right the answer is false,
    // because the right type then matches.
    case SCRIPT_NEG_INFINITY: return nb.type != SCRIPT_NEG_INFINITY;
    case SCRIPT_DOUBLE: return Script_NumberToDouble(&na) < Script_NumberToDouble(&nb);
    // Both are integers or negative zeros, and a negative zero carries integer 0, so -0 < 0 is
    // false.
    default: return na.integer < nb.integer;
    }
}

void SetBool(ScriptValue *out, int32_t b) { *out = Script_Bool(b); }

// The relational rows of the binary entry: less-than of (x, y), negated
// when asked; a NaN gives false either way.
void Relation(ScriptContextHandle ctx, const ScriptValue *x, const ScriptValue *y, bool negate,
              ScriptValue *out)
{
    int32_t less = LessBool(ctx, x, y, ContextRealm(ctx));
    // The NaN result must be caught before the negation. Otherwise NaN <= 1, computed as not (1 <
    // NaN), would come out true.
    SetBool(out, less < 0 ? 0 : negate ? !less : less);
}

// Integer operands of the bitwise rows.
void BitOperands(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b, int32_t *x,
                 int32_t *y)
{
    *x = Script_ToInt32(a, ContextRealm(ctx));
    *y = Script_ToInt32(b, ContextRealm(ctx));
}

// Returns 1 when it handled the code and 0 when the code belongs to another group, so that
// Script_BinaryOperation can go on. The first switch filters the codes before the operands are
// converted, which avoids useless string parsing.
int BitwiseOperation(ScriptContextHandle ctx, int32_t code, const ScriptValue *a,
                     const ScriptValue *b, ScriptValue *out)
{
    switch (code) {
    case SC_BITAND: case SC_BITAND_ASSIGN: case SC_BITOR: case SC_BITOR_ASSIGN:
    case SC_BITXOR: case SC_BITXOR_ASSIGN: case SC_SHL: case SC_SHL_ASSIGN:
    case SC_SHR: case SC_SHR_ASSIGN: case SC_USHR: case SC_USHR_ASSIGN: break;
    default: return 0;   // not a bitwise row: the operands are not converted
    }
    int32_t x, y;
    BitOperands(ctx, a, b, &x, &y);
    // Only the low five bits of the count are used, so 1 << 33 shifts by 1 and gives 2. It also
    // keeps the C++ shifts below the 32-bit width, where they would be undefined.
    uint32_t shift = (uint32_t)y & 31;
    switch (code) {
    case SC_BITAND:
    case SC_BITAND_ASSIGN: *out = Script_Int(x & y); return 1;
    case SC_BITOR:
    case SC_BITOR_ASSIGN: *out = Script_Int(x | y); return 1;
    case SC_BITXOR:
    case SC_BITXOR_ASSIGN: *out = Script_Int(x ^ y); return 1;
    case SC_SHL:
    // Shifted as unsigned, because bits moving into or past the sign bit of a signed integer could
    // be undefined. 1 << 31 comes back as -2147483648.
    case SC_SHL_ASSIGN: *out = Script_Int((int32_t)((uint32_t)x << shift)); return 1;
    case SC_SHR:
    case SC_SHR_ASSIGN: *out = Script_Int(x >> shift); return 1;
    case SC_USHR:
    // The result is unsigned and may exceed the integer type: -1 >>> 0 is 4294967295 and is stored
    // as a double. Results up to 2147483647 become integers.
    case SC_USHR_ASSIGN: SetIntegral(out, (double)((uint32_t)x >> shift)); return 1;
    default: return 0;
    }
}

// The arithmetic rows: 1 when the code was one of them.
int ArithmeticOperation(ScriptContextHandle ctx, int32_t code, const ScriptValue *a,
                        const ScriptValue *b, ScriptValue *out)
{
    ScriptRealmHandle realm = ContextRealm(ctx);
    switch (code) {
    case SC_MOD:
    case SC_MOD_ASSIGN: Script_NumberMod(a, b, realm, out); return 1;
    case SC_MUL:
    case SC_MUL_ASSIGN: Script_NumberMul(a, b, realm, out); return 1;
    case SC_SUB:
    case SC_SUB_ASSIGN: Script_NumberSub(a, b, realm, out); return 1;
    case SC_DIV:
    case SC_DIV_ASSIGN: Script_NumberDiv(a, b, realm, out); return 1;
    // Addition is not among these rows, because it may join strings. Script_BinaryOperation sends
    // it to Script_Add.
    default: return 0;
    }
}

// The product of two integers (types 4 and 5) while it surely fits:
// 1 when written. A negative product of two factors above 1 in magnitude
// is left to the double product.
int IntegerProduct(const ScriptValue *a, const ScriptValue *b, ScriptValue *out)
{
    // A negative zero has type SCRIPT_NEG_ZERO, so it counts as minus here although its integer
    // field is 0. That gives 0 * -0 a negative zero and -0 * -5 a plain 0.
    bool a_plus = a->type == SCRIPT_INT && a->integer >= 0;
    bool b_plus = b->type == SCRIPT_INT && b->integer >= 0;
    bool positive = a_plus == b_plus;
    if (a->integer == 0 || b->integer == 0) {
        SetSignedZero(out, positive);
        return 1;
    }
    // Magnitudes are kept as negative numbers because |INT32_MIN| has no positive 32-bit form,
    // while -|a| exists for all integers.
    int32_t x = a->integer < 0 ? a->integer : -a->integer;   // -|a|, never overflows
    int32_t y = b->integer < 0 ? b->integer : -b->integer;
    if (positive) {
        // Both sides are negative, so "less" means a larger magnitude. For 46341 * 46341,
        // INT32_MAX / -46341 is -46340 and -46341 is below it, so the product does not fit. For
        // 46340 * 46340 the bound is -46341 and the integer product is used.
        if (x < INT32_MAX / y)
            return 0;
    } else if (x < -1 && y < -1) {
        // With a factor of magnitude 1 the product is the other factor or its negation, and a
        // negative result fits even for INT32_MIN * 1. Otherwise -3 * 4 is left to the doubles and
        // ends as the double -12.
        return 0;
    }
    *out = Script_Int(a->integer * b->integer);
    return 1;
}

}  // namespace

// Stores a number in its normal form. The type-only rules ignore x; the two double rules sort it
// into NaN, an infinity, integer 0 or a finite double. SCRIPT_STORE_INTEGRAL also turns values in
// the 32-bit range into integers. Since x arrives by value, out may be the value x was read from.
void Script_SetNumber(ScriptValue *out, int32_t type, double x, int32_t rule)
{
    *out = ScriptValue{};
    switch (rule) {
    case SCRIPT_STORE_NAN:
    case SCRIPT_STORE_INFINITY:
    case SCRIPT_STORE_NEG_INFINITY:
    case SCRIPT_STORE_TYPE_ONLY: out->type = type; return;
    case SCRIPT_STORE_DOUBLE:
    case SCRIPT_STORE_INTEGRAL: break;
    default: out->type = SCRIPT_UNDEFINED; return;
    }
    // NaN is tested first because it fails all the comparisons below and would otherwise be stored
    // as an ordinary double.
    if (std::isnan(x)) {
        out->type = SCRIPT_NAN;
    } else if (x > DBL_MAX) {
        out->type = SCRIPT_INFINITY;
    } else if (x < -DBL_MAX) {
        // Both infinities become types of their own. The arithmetic looks at types to find them,
        // so an infinity must not hide inside SCRIPT_DOUBLE.
        out->type = SCRIPT_NEG_INFINITY;
    } else if (x == 0.0) {
        // Matches -0.0 as well, so the sign of a zero is lost here. The integer field is already
        // 0.
        out->type = SCRIPT_INT;
    } else if (rule == SCRIPT_STORE_INTEGRAL && x >= -2147483648.0 && x <= 2147483647.0) {
        // The cast is defined only because of the range test above: 5.0 becomes the integer 5,
        // while 3000000000.0 stays a double. Under SCRIPT_STORE_DOUBLE even 5.0 stays a double.
        out->type = SCRIPT_INT;
        out->integer = (int32_t)x;
    } else {
        out->type = SCRIPT_DOUBLE;
        out->number = x;
    }
}

void Script_SetTextNumber(ScriptValue *out, const TextNumber &n)
{
    *out = ScriptValue{};
    // Takes over the type the text parser chose. Only integers and doubles carry a value; for the
    // special types the fields stay zero.
    out->type = n.type;
    if (n.type == SCRIPT_INT)
        out->integer = (int32_t)n.value;
    else if (n.type == SCRIPT_DOUBLE)
        out->number = n.value;
}

double Script_NumberToDouble(const ScriptValue *n)
{
    switch (n->type) {
    case SCRIPT_DOUBLE: return n->number;
    case SCRIPT_INT: return n->integer;
    case SCRIPT_NAN: return NAN;
    case SCRIPT_INFINITY: return HUGE_VAL;
    case SCRIPT_NEG_INFINITY: return -HUGE_VAL;
    // Reached by negative zero, whose sign is dropped. Use FullDouble or test the type where the
    // sign matters.
    default: return 0.0;
    }
}

int Script_NumberIsZero(const ScriptValue *n)
{
    // Three forms of zero exist: integer 0, negative zero, and a double 0.0, which
    // Script_SetUInt32 can store.
    return (n->type == SCRIPT_INT && n->integer == 0) || n->type == SCRIPT_NEG_ZERO ||
           (n->type == SCRIPT_DOUBLE && fabs(n->number) < kSmallestDenormal);
}

// Integer 0 counts as positive, while negative zero and NaN fall to the default and do not.
// Multiplication rules out zeros and NaN before it asks.
int Script_NumberIsPositive(const ScriptValue *n)
{
    switch (n->type) {
    case SCRIPT_INFINITY: return 1;
    case SCRIPT_DOUBLE: return !(n->number < 0.0);
    case SCRIPT_INT: return n->integer >= 0;
    default: return 0;
    }
}

// Falls back to UTF-8 for a null realm and for a charset number outside the known range, so the
// result can be used without another check.
CharsetId Script_RealmCharset(ScriptRealmHandle realm)
{
    if (!realm)
        return CHARSET_UTF8;
    int32_t charset = static_cast<const ScriptRealm *>(realm->block)->charset;
    return charset < 0 || charset >= CHARSET_COUNT ? CHARSET_UTF8 : charset;
}

// Copies numbers unchanged, negative zero included, and parses strings in the realm's charset.
// Types it does not know leave out untouched, which is why callers in this file preset their
// result to kNaN. No script code runs: an object is simply NaN.
void Script_ToNumberValue(const ScriptValue *value, ScriptRealmHandle realm, ScriptValue *out)
{
    switch (value->type) {
    case SCRIPT_NAN:
    case SCRIPT_INFINITY:
    case SCRIPT_NEG_INFINITY:
    case SCRIPT_DOUBLE:
    case SCRIPT_INT:
    case SCRIPT_NEG_ZERO: *out = *value; return;
    case SCRIPT_UNDEFINED:
    case SCRIPT_OBJECT: SetType(out, SCRIPT_NAN); return;
    case SCRIPT_NULL: *out = Script_Int(0); return;
    case SCRIPT_BOOLEAN: *out = Script_Int(value->integer ? 1 : 0); return;
    case SCRIPT_STRING:
    case SCRIPT_STRING2: break;
    default: return;
    }
    CharsetId charset = Script_RealmCharset(realm);
    const char *end = nullptr;
    int32_t remaining = 0;
    TextNumber n;
    // Locked before the bytes are fetched, and held until the end, because the position left by
    // the parser points into the string's block.
    StringLock lock(value->string);
    Script_TextToNumber(Script_StringBytes(value->string), Script_StringLength(value->string),
                        charset, &end, &remaining, &n);
    // Trailing spaces are allowed, but other leftover text makes the whole string NaN: "12 " is 12
    // and "12px" is NaN.
    Script_SkipSpaces(&end, &remaining, charset);
    if (remaining > 0)
        n = {SCRIPT_NAN, 0.0};
    Script_SetTextNumber(out, n);
}

// Works in place on a value that is already a number. Only doubles change; NaN, the infinities and
// negative zero keep their types, so callers still have to handle them.
void Script_ToIntegerValue(ScriptValue *number)
{
    if (number->type == SCRIPT_DOUBLE)
        SetIntegral(number, Script_Truncate(number->number));
}

// Reduces a value modulo 2^32 into the signed 32-bit range. Integers pass straight through; NaN,
// the infinities, negative zero and whatever cannot be converted give 0.
int32_t Script_ToInt32(const ScriptValue *value, ScriptRealmHandle realm)
{
    ScriptValue n = kNaN;
    Script_ToNumberValue(value, realm, &n);
    if (n.type == SCRIPT_INT)
        return n.integer;
    if (n.type != SCRIPT_DOUBLE)
        return 0;
    // The remainder has the sign of the dividend, so a negative one is first lifted into 0..2^32-1
    // and the upper half is then moved below zero. 4294967295 gives -1; -4294967297 leaves -1, is
    // lifted to 4294967295 and also gives -1. Only then is the cast within range.
    double x = fmod(Script_Truncate(n.number), kTwoTo32);
    if (x < 0)
        x += kTwoTo32;
    if (x >= 2147483648.0)
        x -= kTwoTo32;
    return (int32_t)x;
}

// Clamps instead of wrapping as Script_ToInt32 does. Returns 1 when the number was in range, even
// if a fraction was dropped, and 0 when it was clamped or was NaN, which yields 0. The operand
// must already be a number; out may be null.
int Script_ToClampedInt(const ScriptValue *number, int32_t *out)
{
    int32_t value = 0;
    int exact = 0;
    switch (number->type) {
    case SCRIPT_NAN: break;
    case SCRIPT_INFINITY: value = INT32_MAX; break;
    case SCRIPT_NEG_INFINITY: value = INT32_MIN; break;
    case SCRIPT_INT:
    case SCRIPT_NEG_ZERO:
        value = number->integer;
        exact = 1;
        break;
    case SCRIPT_DOUBLE: {
        double x = number->number;
        // The limits are tested before the cast, since casting an out-of-range double to an
        // integer is undefined.
        if (x > 2147483647.0)
            value = INT32_MAX;
        else if (x < -2147483648.0)
            value = INT32_MIN;
        else {
            value = (int32_t)Script_Truncate(x);
            exact = 1;
        }
        break;
    }
    default: break;
    }
    if (out)
        *out = value;
    return exact;
}

void Script_SetUInt32(ScriptValue *out, uint32_t n)
{
    *out = ScriptValue{};
    // The value is a double for small counts too, 0 included. Such a value misses the integer
    // shortcuts but compares equal to the integer of the same size.
    out->type = SCRIPT_DOUBLE;
    out->number = n;
}

// Turns a slice-like position into an index from 0 to length: negative numbers count from the end.
// With length 10, -3 gives 7, -20 gives 0 and 15 gives 10. NaN, -Infinity and negative zero give
// 0.
uint32_t Script_RelativeIndex(const ScriptValue *number, uint32_t length)
{
    switch (number->type) {
    case SCRIPT_INFINITY: return length;
    case SCRIPT_INT: {
        // In 64 bits the sum with a length above INT32_MAX cannot wrap.
        int64_t n = number->integer;
        n = n < 0 ? std::max<int64_t>(length + n, 0) : std::min<int64_t>(n, length);
        return (uint32_t)n;
    }
    case SCRIPT_DOUBLE: {
        double n = number->number;
        n = n < 0 ? std::max(length + n, 0.0) : std::min(n, (double)length);
        return (uint32_t)Script_Truncate(n);
    }
    default: return 0;
    }
}

uint32_t Script_ClampCount(const ScriptValue *number, uint32_t limit)
{
    switch (number->type) {
    case SCRIPT_INFINITY: return limit;
    // The negative case is taken out first, because as unsigned it would become a huge count and
    // be cut to the limit instead of 0.
    case SCRIPT_INT: return number->integer < 0 ? 0 : std::min<uint32_t>(number->integer, limit);
    case SCRIPT_DOUBLE: {
        double n = number->number;
        // The cast is reached only for values between 0 and the limit, and it drops the fraction:
        // 3.7 counts as 3.
        return n <= 0 ? 0 : n >= limit ? limit : (uint32_t)n;
    }
    default: return 0;
    }
}

int Script_ToBoolean(const ScriptValue *value)
{
    switch (value->type) {
    case SCRIPT_INFINITY:
    case SCRIPT_NEG_INFINITY: return 1;
    case SCRIPT_DOUBLE: return value->number != 0.0;
    case SCRIPT_INT:
    case SCRIPT_BOOLEAN: return value->integer != 0;
    case SCRIPT_STRING:
    case SCRIPT_STRING2: return Script_StringLength(value->string) > 0;
    case SCRIPT_OBJECT: return !FalsyObject(value);
    // NaN, negative zero, undefined and null are false by landing here.
    default: return 0;
    }
}

// Used in two passes: a null buffer asks for the size, a second call writes the text without a
// terminating zero. The first answer may be larger than the text, so the length to use is the one
// returned when writing.
int32_t Script_ValueText(char *buffer, const ScriptValue *value)
{
    switch (value->type) {
    case SCRIPT_NAN: return CopyText(buffer, "NaN");
    case SCRIPT_INFINITY: return CopyText(buffer, "Infinity");
    case SCRIPT_NEG_INFINITY: return CopyText(buffer, "-Infinity");
    case SCRIPT_DOUBLE: {
        // Formatting just to measure is avoided; the maximum is returned as an upper bound.
        if (!buffer)
            return SCRIPT_NUMBER_TEXT_MAX;
        char text[NUMBER_TEXT_BUFFER];
        // Formatted in a local buffer of the full size, so that the caller's buffer receives the
        // text bytes only.
        int32_t n = Script_FormatNumber(value->number, 10, text);
        memcpy(buffer, text, n);
        return n;
    }
    case SCRIPT_INT: {
        char text[16];
        snprintf(text, sizeof text, "%d", value->integer);
        return CopyText(buffer, text);
    }
    case SCRIPT_NEG_ZERO: return CopyText(buffer, "0");
    case SCRIPT_UNDEFINED: return CopyText(buffer, "undefined");
    case SCRIPT_NULL: return CopyText(buffer, "null");
    case SCRIPT_BOOLEAN: return CopyText(buffer, value->integer ? "true" : "false");
    case SCRIPT_STRING:
    case SCRIPT_STRING2: {
        int32_t n = Script_StringLength(value->string);
        if (buffer)
            memcpy(buffer, Script_StringBytes(value->string), n);
        return n;
    }
    case SCRIPT_OBJECT: return ObjectText(buffer, value);
    case SCRIPT_DOT_ID:
    case SCRIPT_LEFT_ID: {
        int32_t n = Atom_Length(value->atom);
        if (buffer)
            memcpy(buffer, Atom_Text(value->atom), n);
        return n;
    }
    case SCRIPT_DELAYED: return DelayedText(buffer, value);
    case SCRIPT_NATIVE_FUNCTION: return CopyText(buffer, "[native function]");
    case SCRIPT_FUNCTION_TAG: return CopyText(buffer, "[function]");
    default: return CopyText(buffer, "[unknown type]");
    }
}

// Makes a new string even when the value already is one, so the caller has a string of its own to
// release. Returns null when no string could be made.
ScriptString Script_ToString(const ScriptValue *value)
{
    if (value->type == SCRIPT_STRING || value->type == SCRIPT_STRING2) {
        // The copy allocates: the source stays locked meanwhile.
        StringLock lock(value->string);
        return Script_NewString(Script_StringBytes(value->string), Script_StringLength(value->string));
    }
    int32_t n = Script_ValueText(nullptr, value);
    char text[(int32_t)NUMBER_TEXT_BUFFER + (int32_t)SCRIPT_CLASS_NAME_MAX];
    if (n > (int32_t)sizeof text)
        return nullptr;
    // The length is taken again, because the measured one is only a bound for doubles.
    n = Script_ValueText(text, value);
    return Script_NewString(text, n);
}

// Unlike Script_ToString, a failure here is also recorded in the context, and out then holds
// undefined, so it is safe to read.
int Script_ToStringValue(ScriptContextHandle ctx, const ScriptValue *value, ScriptValue *out)
{
    ScriptString s = Script_ToString(value);
    if (!s) {
        *out = Script_Undefined();
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *out = Script_StringValue(s);
    return 1;
}

int Script_DropTempString(ScriptValue *value)
{
    if (value->type != SCRIPT_STRING || !value->string)
        return 0;
    if (Script_ReleaseString(value->string, 0) != 0)
        return 0;
    // Cleared once the release reports 0, so the value cannot lead back to the string. Otherwise
    // the value is left as it was and 0 is returned.
    value->string = nullptr;
    return 1;
}

// Returns the object's index rather than 1, so the result can serve directly as the function to
// call; 0 means not callable.
int32_t Script_IsCallable(const ScriptValue *value)
{
    if (value->type != SCRIPT_OBJECT || !value->engine)
        return 0;
    const ScriptClass *cls = Script_ObjectClass(value->engine, value->index);
    return cls && cls->call ? value->index : 0;
}

int Script_NumberSign(const ScriptValue *value, ScriptRealmHandle realm)
{
    ScriptValue n = kNaN;
    Script_ToNumberValue(value, realm, &n);
    switch (n.type) {
    case SCRIPT_INFINITY: return 1;
    case SCRIPT_NEG_INFINITY: return -1;
    case SCRIPT_DOUBLE: return n.number > 0 ? 1 : n.number < 0 ? -1 : 0;
    case SCRIPT_INT: return n.integer > 0 ? 1 : n.integer < 0 ? -1 : 0;
    default: return 0;
    }
}

int Script_NumberIsOdd(const ScriptValue *n)
{
    // The low bit is right for negative integers too: -3 & 1 is 1 in two's complement.
    if (n->type == SCRIPT_INT)
        return n->integer & 1;
    if (n->type == SCRIPT_DOUBLE)
        return fmod(fabs(n->number), 2.0) == 1.0;
    return 0;
}

// Returns -1, 0 or 1 for a magnitude below, at or above one. NaN also gives -1, so a caller that
// must tell it apart has to test for it first.
int Script_CompareMagnitudeToOne(const ScriptValue *n)
{
    if (IsInfinite(n))
        return 1;
    if (IsNaN(n))
        return -1;
    double m = fabs(Script_NumberToDouble(n));
    return m < 1.0 ? -1 : m == 1.0 ? 0 : 1;
}

// Moves whole multiples of the divisor from value into carry. With carry 1, value 125 and divisor
// 60 the quotient is 2, leaving carry 3 and value 5. The carry must already be a number, since
// Script_NumberAdd does not convert.
void Script_FloorDivCarry(ScriptValue *carry, ScriptValue *value, int32_t divisor,
                          ScriptRealmHandle realm)
{
    ScriptValue d = Script_Int(divisor), q, product, sum, rest;
    Script_NumberDiv(value, &d, realm, &q);
    // Rounding down, not towards zero, keeps the rest non-negative: for -5 and 60 the quotient
    // becomes -1 and the rest 55. An integer quotient is already exact and skips this.
    if (q.type == SCRIPT_DOUBLE)
        SetIntegral(&q, floor(q.number));
    Script_NumberAdd(carry, &q, realm, &sum);
    Script_NumberMul(&q, &d, realm, &product);
    Script_NumberSub(value, &product, realm, &rest);
    *carry = sum;
    *value = rest;
}

// Unlike the other arithmetic functions this one does not convert: both operands must already be
// numbers. Script_Add converts them before the call.
void Script_NumberAdd(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle,
                      ScriptValue *out)
{
    int32_t m = MinType(a, b);
    if (m <= SCRIPT_NEG_INFINITY) {
        // With Infinity as 1 and -Infinity as 2, opposite infinities add up to 3 and give NaN.
        // Otherwise the smaller type wins: NaN over everything, then the infinity. NaN plus a
        // double also sums to 3, with the same NaN result.
        SetType(out, a->type + b->type == 3 ? SCRIPT_NAN : m);
        return;
    }
    if (m == SCRIPT_INT) {
        int32_t sum;
        // A negative zero beside an integer takes part as 0. On overflow the sum is redone in
        // doubles: 2147483647 + 1 gives 2147483648.
        if (!__builtin_add_overflow(a->integer, b->integer, &sum)) {
            *out = Script_Int(sum);
            return;
        }
    } else if (m == SCRIPT_NEG_ZERO) {
        // Both operands are negative zeros, the only addition of zeros that keeps the minus.
        SetType(out, SCRIPT_NEG_ZERO);
        return;
    }
    SetDouble(out, Script_NumberToDouble(a) + Script_NumberToDouble(b));
}

void Script_NumberSub(const ScriptValue *a0, const ScriptValue *b0, ScriptRealmHandle realm,
                      ScriptValue *out)
{
    ScriptValue na = kNaN, nb = kNaN;
    ToNumbers(a0, b0, realm, &na, &nb);
    const ScriptValue *a = &na, *b = &nb;
    // -0 - 0 is -0, but the integer path below would give 0. A negative zero on the right is not
    // included, because -0 - -0 is 0.
    if (a->type == SCRIPT_NEG_ZERO && (b->type == SCRIPT_INT || b->type == SCRIPT_DOUBLE) &&
        Script_NumberToDouble(b) == 0.0) {
        SetType(out, SCRIPT_NEG_ZERO);
        return;
    }
    int32_t m = MinType(a, b);
    if (m == SCRIPT_NAN) {
        SetType(out, SCRIPT_NAN);
        return;
    }
    if (m <= SCRIPT_NEG_INFINITY) {
        // The lower type is the infinity that decides. If it is on the right it is flipped by 3 -
        // type, so 5 - Infinity is -Infinity; equal infinities give NaN. If it is on the left it
        // stays, as in Infinity - -Infinity.
        if (a->type >= b->type)
            SetType(out, a->type == b->type ? SCRIPT_NAN : 3 - b->type);
        else
            SetType(out, a->type);
        return;
    }
    if (m >= SCRIPT_INT) {
        int32_t difference;
        if (!__builtin_sub_overflow(a->integer, b->integer, &difference)) {
            *out = Script_Int(difference);
            return;
        }
    }
    SetDouble(out, Script_NumberToDouble(a) - Script_NumberToDouble(b));
}

void Script_NumberMul(const ScriptValue *a0, const ScriptValue *b0, ScriptRealmHandle realm,
                      ScriptValue *out)
{
    ScriptValue na = kNaN, nb = kNaN;
    ToNumbers(a0, b0, realm, &na, &nb);
    const ScriptValue *a = &na, *b = &nb;
    int32_t m = MinType(a, b);
    // Taken from the converted operands with negative zero counted as negative, for the case that
    // the product underflows to zero.
    bool agree = SignBit(a) == SignBit(b);
    if (m == SCRIPT_NAN) {
        SetType(out, SCRIPT_NAN);
        return;
    }
    if (m <= SCRIPT_NEG_INFINITY) {
        // Infinity times a zero of either sign is NaN, so zeros are ruled out before the signs are
        // compared.
        if (Script_NumberIsZero(a) || Script_NumberIsZero(b))
            SetType(out, SCRIPT_NAN);
        else
            SetType(out, Script_NumberIsPositive(a) == Script_NumberIsPositive(b) ? SCRIPT_INFINITY
                                                                                   : SCRIPT_NEG_INFINITY);
        return;
    }
    if (m >= SCRIPT_INT && IntegerProduct(a, b, out))
        return;
    double product = Script_NumberToDouble(a) * Script_NumberToDouble(b);
    SetScaled(out, product, agree);
}

void Script_NumberDiv(const ScriptValue *a0, const ScriptValue *b0, ScriptRealmHandle realm,
                      ScriptValue *out)
{
    ScriptValue na = kNaN, nb = kNaN;
    ToNumbers(a0, b0, realm, &na, &nb);
    const ScriptValue *a = &na, *b = &nb;
    bool agree = SignBit(a) == SignBit(b);
    // Zero divisors come first, ahead of the integer path, where the % below would divide by zero.
    // The divisor's sign counts: 5 / 0 is Infinity and 5 / -0 is -Infinity, while 0 / 0 and NaN /
    // 0 are NaN.
    if (Script_NumberIsZero(b)) {
        if (Script_NumberIsZero(a) || IsNaN(a))
            SetType(out, SCRIPT_NAN);
        else
            SetType(out, agree ? SCRIPT_INFINITY : SCRIPT_NEG_INFINITY);
        return;
    }
    int32_t m = MinType(a, b);
    if (m == SCRIPT_NAN) {
        SetType(out, SCRIPT_NAN);
        return;
    }
    if (m <= SCRIPT_NEG_INFINITY) {
        // A finite number over an infinity is a zero with the combined sign, so -5 / Infinity is
        // -0.
        if (!IsInfinite(a))
            SetSignedZero(out, agree);
        else if (IsInfinite(b))
            SetType(out, SCRIPT_NAN);
        else
            SetType(out, agree ? SCRIPT_INFINITY : SCRIPT_NEG_INFINITY);
        return;
    }
    if (m >= SCRIPT_INT) {
        if (Script_NumberIsZero(a)) {
            SetSignedZero(out, agree);
            return;
        }
        // INT32_MIN / -1 overflows, and in C++ its remainder is undefined too, so that pair must
        // be excluded before the % runs. Integers are used only for exact quotients: 6 / 3 is the
        // integer 2, and 7 / 2 goes on to give 3.5.
        if (!(a->integer == INT32_MIN && b->integer == -1) && a->integer % b->integer == 0) {
            *out = Script_Int(a->integer / b->integer);
            return;
        }
    }
    double quotient = Script_NumberToDouble(a) / Script_NumberToDouble(b);
    SetScaled(out, quotient, agree);
}

void Script_NumberMod(const ScriptValue *a0, const ScriptValue *b0, ScriptRealmHandle realm,
                      ScriptValue *out)
{
    ScriptValue na = kNaN, nb = kNaN;
    ToNumbers(a0, b0, realm, &na, &nb);
    const ScriptValue *a = &na, *b = &nb;
    int32_t m = MinType(a, b);
    if (Script_NumberIsZero(b) || m == SCRIPT_NAN) {
        SetType(out, SCRIPT_NAN);
        return;
    }
    if (m <= SCRIPT_NEG_INFINITY) {
        // An infinite dividend has no remainder, while a finite one divided by an infinity is
        // returned whole: 5 % Infinity is 5.
        if (IsInfinite(a))
            SetType(out, SCRIPT_NAN);
        else
            *out = *a;
        return;
    }
    if (m >= SCRIPT_INT) {
        // Returned as it is, so that a negative zero dividend keeps its sign.
        if (Script_NumberIsZero(a)) {
            *out = *a;
            return;
        }
        // Unsigned magnitudes also hold INT32_MIN, as 2147483648, and avoid the undefined
        // INT32_MIN % -1. The remainder is smaller than y, so it fits a signed integer again: -7 %
        // 3 leaves 1 and gives -1.
        uint32_t x = a->integer < 0 ? 0u - (uint32_t)a->integer : (uint32_t)a->integer;
        uint32_t y = b->integer < 0 ? 0u - (uint32_t)b->integer : (uint32_t)b->integer;
        uint32_t r = x % y;
        // The remainder takes the dividend's sign, zero included: -4 % 2 is -0.
        if (a->integer < 0 && r == 0)
            SetType(out, SCRIPT_NEG_ZERO);
        else
            *out = Script_Int(a->integer < 0 ? -(int32_t)r : (int32_t)r);
        return;
    }
    double r = fmod(Script_NumberToDouble(a), Script_NumberToDouble(b));
    // SetDouble would drop the sign of a zero. fmod supplies it for doubles such as -4.5 % 1.5; a
    // negative zero dividend was passed in as plain 0.0, so its type is checked separately.
    if (r == 0.0 && (std::signbit(r) || (a->type == SCRIPT_NEG_ZERO)))
        SetType(out, SCRIPT_NEG_ZERO);
    else
        SetDouble(out, r);
}

void Script_NumberNegate(const ScriptValue *value, ScriptRealmHandle realm, ScriptValue *out)
{
    ScriptValue n = kNaN;
    Script_ToNumberValue(value, realm, &n);
    switch (n.type) {
    case SCRIPT_NAN: SetType(out, SCRIPT_NAN); return;
    case SCRIPT_INFINITY: SetType(out, SCRIPT_NEG_INFINITY); return;
    case SCRIPT_NEG_INFINITY: SetType(out, SCRIPT_INFINITY); return;
    case SCRIPT_NEG_ZERO: *out = Script_Int(0); return;
    case SCRIPT_INT:
        // Two integers have no integer negation: 0 becomes the negative zero type, and -INT32_MIN
        // is 2147483648, one more than fits.
        if (n.integer == 0)
            SetType(out, SCRIPT_NEG_ZERO);
        else if (n.integer == INT32_MIN)
            SetDouble(out, 2147483648.0);
        else
            *out = Script_Int(-n.integer);
        return;
    case SCRIPT_DOUBLE:
        SetDouble(out, -n.number);
        return;
    default: SetType(out, SCRIPT_NAN); return;
    }
}

int Script_Add(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b,
               ScriptValue *out)
{
    // Looks at the operands as they are, before conversion: a single string turns the addition
    // into joining, so 1 + "2" is "12".
    bool sa = a->type == SCRIPT_STRING, sb = b->type == SCRIPT_STRING;
    if (!sa && !sb) {
        ScriptValue na = kNaN, nb = kNaN;
        ToNumbers(a, b, ContextRealm(ctx), &na, &nb);
        Script_NumberAdd(&na, &nb, ContextRealm(ctx), out);
        return 1;
    }
    ScriptString left = sa ? a->string : Script_ToString(a);
    // A failed left side skips the right side and the join, so one null test at the end covers all
    // three allocations.
    ScriptString right = left ? (sb ? b->string : Script_ToString(b)) : nullptr;
    ScriptString joined = right ? Script_ConcatStrings(left, right) : nullptr;
    // Only strings made here are released; an operand's own string still belongs to its value.
    // This comes before the failure test, so the temporaries are dropped on both paths.
    if (left && !sa)
        Script_ReleaseString(left, -1);
    if (right && !sb)
        Script_ReleaseString(right, -1);
    if (!joined) {
        *out = Script_Undefined();
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *out = Script_StringValue(joined);
    return 1;
}

int Script_StrictEquals(const ScriptValue *a, const ScriptValue *b, ScriptValue *out)
{
    int32_t equal = StrictBool(a, b);
    if (out)
        SetBool(out, equal);
    return equal;
}

// Takes no context, so the realm passed in is what decides the charset for parsing strings.
void Script_LooseEquals(const ScriptValue *a, const ScriptValue *b, ScriptRealmHandle realm,
                        ScriptValue *out)
{
    SetBool(out, LooseBool(a, b, realm, 0));
}

void Script_LessThan(ScriptContextHandle ctx, const ScriptValue *a, const ScriptValue *b,
                     ScriptRealmHandle realm, ScriptValue *out)
{
    // A NaN gives undefined here, so callers can tell it from false. The operators do not use this
    // form: Relation turns NaN into false.
    int32_t less = LessBool(ctx, a, b, realm);
    if (less < 0)
        *out = Script_Undefined();
    else
        SetBool(out, less);
}

// Runs one binary operator and returns 1 with the result in out, or 0 after a failed string
// allocation or an unknown code. The order is integer comparisons, arithmetic, bitwise, then the
// rest; the helpers return 0 without converting anything when the code is not theirs.
int Script_BinaryOperation(ScriptContextHandle ctx, int32_t code, const ScriptValue *a,
                           const ScriptValue *b, ScriptValue *out)
{
    // Comparisons of two integers answer at once.
    if (a->type == SCRIPT_INT && b->type == SCRIPT_INT) {
        int32_t x = a->integer, y = b->integer;
        switch (code) {
        case SC_LESS: SetBool(out, x < y); return 1;
        case SC_GREATER: SetBool(out, x > y); return 1;
        case SC_LESS_EQ: SetBool(out, x <= y); return 1;
        case SC_GREATER_EQ: SetBool(out, x >= y); return 1;
        case SC_EQ:
        case SC_STRICT_EQ: SetBool(out, x == y); return 1;
        case SC_NE:
        case SC_STRICT_NE: SetBool(out, x != y); return 1;
        default: break;
        }
    }
    if (ArithmeticOperation(ctx, code, a, b, out) || BitwiseOperation(ctx, code, a, b, out))
        return 1;
    ScriptRealmHandle realm = ContextRealm(ctx);
    switch (code) {
    case SC_NE: SetBool(out, !LooseBool(a, b, realm, 0)); return 1;
    case SC_EQ: SetBool(out, LooseBool(a, b, realm, 0)); return 1;
    case SC_STRICT_NE: SetBool(out, !StrictBool(a, b)); return 1;
    case SC_STRICT_EQ: SetBool(out, StrictBool(a, b)); return 1;
    case SC_ADD:
    case SC_ADD_ASSIGN: return Script_Add(ctx, a, b, out);
    case SC_COMMA: Script_CopyValue(b, out); return 1;
    case SC_LESS: Relation(ctx, a, b, false, out); return 1;
    // Greater and less-or-equal swap the operands, since only less-than exists: a > b is b < a,
    // and a <= b is not (b < a).
    case SC_GREATER: Relation(ctx, b, a, false, out); return 1;
    case SC_LESS_EQ: Relation(ctx, b, a, true, out); return 1;
    case SC_GREATER_EQ: Relation(ctx, a, b, true, out); return 1;
    default:  // not a binary operator: code the compiler never makes
        Script_SetFault((ScriptContext *)ctx->block, SCRIPT_STATE_INTERNAL_FAULT);
        return 0;
    }
}

// An unknown code returns 0 and leaves out untouched; with no context at hand, no fault is set,
// unlike in Script_BinaryOperation.
int Script_UnaryOperation(int32_t code, const ScriptValue *a, ScriptRealmHandle realm,
                          ScriptValue *out)
{
    switch (code) {
    case SC_VOID: *out = Script_Undefined(); return 1;
    case SC_NOT: SetBool(out, !Script_ToBoolean(a)); return 1;
    case SC_PLUS: Script_ToNumberValue(a, realm, out); return 1;
    case SC_NEG: Script_NumberNegate(a, realm, out); return 1;
    case SC_BITNOT: *out = Script_Int(~Script_ToInt32(a, realm)); return 1;
    default: return 0;
    }
}
