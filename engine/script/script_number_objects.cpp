// script_number_objects.cpp: Number, Boolean and Math, and the wrapper
// maker that turns primitives into their objects.
#include "script_number_objects.h"

#include <cfloat>
#include <cmath>

#include "engine/base/random.h"
#include "engine/base/text_scan.h"
#include "number_text.h"
#include "script_numbers.h"
#include "script_objects.h"
#include "script_strings.h"
#include "script_builtins.h"

// The String module's maker of String objects.
int32_t String_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, ScriptString string);

namespace {

// Added to every sizeof taken of a literal here: sizeof "Math" is 5, and subtracting this gives
// the 4 bytes the name lengths mean.
constexpr int32_t LITERAL = 1;  // the terminator counted by sizeof
// Set on the constants that put_constants defines, such as Math.PI and Number.MAX_VALUE. Math's
// version text does not use this set; it is only read-only.
constexpr uint32_t CONSTANT_ATTRIBUTES = SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT;
constexpr char NumberName[] = "Number";
constexpr char BooleanName[] = "Boolean";
constexpr char VersionName[] = "version";
constexpr char VersionText[] = "1.1.1.1";
constexpr char RangeMessage[] = "Argument %d is out of range.";
// The bytes of an integer written in radix 2 with its sign.
constexpr int32_t INTEGER_TEXT_MAX = 40;

// The fixed answers of atan and atan2 for zeros and infinities, where the rules decide the result
// by tag and sign instead of calling the math library.
constexpr double HalfPi = 1.5707963267948966;
constexpr double QuarterPi = 0.7853981633974483;
constexpr double ThreeQuarterPi = 2.356194490192345;
constexpr double Pi = 3.141592653589793;
// toFixed writes magnitudes from here on as ToString does.
constexpr double FixedTextLimit = 1e21;
constexpr double Half = 0.5;
// Doubles at or above this magnitude are integers already.
constexpr double IntegralMagnitude = 4503599627370496.0;  // 2^52

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

int32_t context_holder(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = ((ScriptContext *)ctx->block)->realm;
    return realm ? ((const ScriptRealm *)realm->block)->holder : 0;
}

// The realm holder of a native function, or the context's.
int32_t callee_holder(ScriptContextHandle ctx, int32_t callee)
{
    // The index of a native function's internal value names the holder it was made for. It has to
    // be read while the object is locked, and each successful lock is paired with the unlock
    // below. An object of another kind, or an index of 0, falls back to the context's holder.
    ScriptEngine *engine = engine_of(ctx);
    ScriptObject *record = Script_LockObject(engine, callee);
    if (!record)
        return context_holder(ctx);
    int32_t holder = record->internal.type == SCRIPT_PRIVATE_NATIVE ? record->internal.index : 0;
    Script_UnlockObject(engine, callee);
    return holder ? holder : context_holder(ctx);
}

// A holder without a realm has no options, so the compatibility behaviour is off for it.
uint32_t holder_options(ScriptEngine *engine, int32_t holder)
{
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    return realm ? ((const ScriptRealm *)realm->block)->options : 0;
}

// The realm that counts is the one the called function belongs to, not the caller's: a function
// taken from another realm keeps that realm's behaviour.
bool compat_of(ScriptContextHandle ctx, int32_t callee)
{
    return (holder_options(engine_of(ctx), callee_holder(ctx, callee)) & SCRIPT_REALM_COMPAT) != 0;
}

// Looks at the kind of the context's current frame, which is what separates new Number(5) from a
// plain Number(5).
bool constructing(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->frame.kind == SCRIPT_FRAME_CONSTRUCT; }

int32_t argument_count(const ScriptValueStack *stack) { return stack->top - stack->base; }

// An explicit undefined counts as not given, so toString(undefined) uses the default radix just as
// toString() does. The count is tested first, so a slot past the last argument is not read.
bool argument_given(ScriptValueStack *stack, int32_t n)
{
    if (n >= argument_count(stack))
        return false;
    ScriptValue v;
    Script_ArgCopy(stack, n, &v);
    return v.type != SCRIPT_UNDEFINED;
}

// The shared failure exit of the makers: gives back the reference the half-built object was
// created with and answers 0, so the caller can return the result directly.
int32_t drop(ScriptEngine *engine, int32_t obj)
{
    Script_RefObject(engine, obj, -1);
    return 0;
}

void set_result(ScriptContextHandle ctx, const ScriptValue &v) { Script_SetResult(ctx, &v); }

// Makes the values that are told by their tag alone: NaN, the infinities and negative zero.
// Starting from undefined leaves the other fields initialized.
ScriptValue of_type(int32_t type)
{
    ScriptValue v = Script_Undefined();
    v.type = type;
    return v;
}

// A double by the double rule (a zero is the integer 0, an overflow an infinity).
ScriptValue by_double(double x)
{
    // Because a zero of either sign is stored as the integer 0, a rule that must answer negative
    // zero sets that tag itself instead of passing -0.0 through here.
    ScriptValue v;
    Script_SetNumber(&v, SCRIPT_DOUBLE, x, SCRIPT_STORE_DOUBLE);
    return v;
}

// By the integral rule: an integer when it fits.
ScriptValue by_integral(double x)
{
    ScriptValue v;
    Script_SetNumber(&v, SCRIPT_DOUBLE, x, SCRIPT_STORE_INTEGRAL);
    return v;
}

// The double of any number value, negative zero and the infinities included.
double double_of(const ScriptValue &v)
{
    // The special values carry their meaning in the tag and no usable number in the fields, so
    // each is spelled out. Integers and plain doubles take the default.
    switch (v.type) {
    case SCRIPT_NAN: return NAN;
    case SCRIPT_INFINITY: return INFINITY;
    case SCRIPT_NEG_INFINITY: return -INFINITY;
    case SCRIPT_NEG_ZERO: return -0.0;
    default: return Script_NumberToDouble(&v);
    }
}

bool is_nan(const ScriptValue &v) { return v.type == SCRIPT_NAN; }
bool is_infinite(const ScriptValue &v) { return v.type == SCRIPT_INFINITY || v.type == SCRIPT_NEG_INFINITY; }
// True for the integer 0 and for negative zero alike. Rules that treat the two differently must
// test for SCRIPT_NEG_ZERO before they ask this.
bool is_zero(const ScriptValue &v) { return Script_NumberIsZero(&v) != 0; }
bool positive(const ScriptValue &v) { return Script_NumberIsPositive(&v) != 0; }
// Judges by the tag only. A double that held an infinity or a NaN under SCRIPT_DOUBLE would pass
// as finite, so results are stored through by_double or of_type, which give such values their own
// tags.
bool finite(const ScriptValue &v) { return !is_nan(v) && !is_infinite(v); }

// ---------------------------------------------------------------------------
// Wrappers

bool failed(ScriptContextHandle ctx)
{
    // Tells a 0 that means an error is already pending from a 0 that merely means nothing was
    // found. An exception and a fault both count.
    return (((ScriptContext *)ctx->block)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0;
}

// The realm's prototype of a built-in constructor, kept in the realm's
// slot. The prototype makers fill the slot, so it is empty only when a
// script replaced the global constructor before it was ever made: a
// prototype is made now. 0 with the context's error set.
int32_t builtin_prototype(ScriptContextHandle ctx, int32_t holder, const char *name, int32_t length, int32_t slot,
                          ScriptObjectMaker make)
{
    int32_t prototype = Script_BuiltinPrototype(ctx, holder, name, length, slot);
    // A prototype found is the answer, and a pending error ends the search. Only a 0 without an
    // error goes on to make a new one.
    if (prototype || failed(ctx))
        return prototype;
    int32_t made = make(ctx, holder, SCRIPT_GEN_OLD);
    // The maker has stored the object in the realm's slot and also returns a reference of its own.
    // That second one is released here, so the caller gets an object kept by the realm and owes no
    // release.
    if (made)
        Script_RefObject(engine_of(ctx), made, -1);  // the realm's slot holds it
    return made;
}

// Gives obj the class, the prototype and the internal value of a wrapper.
void make_wrapper_of(ScriptEngine *engine, int32_t obj, const ScriptClass *cls, int32_t prototype,
                     const ScriptValue &value)
{
    // None of these three calls reports a failure to this function, so callers look up the
    // prototype beforehand. It serves fresh objects and also the object that new has already
    // created.
    Script_SetClass(engine, obj, cls);
    Script_SetPrototype(engine, obj, prototype);
    Script_SetInternalValue(engine, obj, &value);
}

int32_t new_wrapper(ScriptContextHandle ctx, int32_t holder, int32_t generation, const ScriptClass *cls,
                    const char *name, int32_t length, int32_t slot, ScriptObjectMaker make, const ScriptValue &value)
{
    ScriptEngine *engine = engine_of(ctx);
    // The prototype comes before the object, so a failure here leaves nothing to release.
    int32_t prototype = builtin_prototype(ctx, holder, name, length, slot, make);
    if (!prototype) {
        // A missing prototype with no error pending is reported as out of memory, so the caller
        // does not get this 0 without an error set.
        if (!failed(ctx))
            Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    make_wrapper_of(engine, obj, cls, prototype, value);
    return obj;
}

// A prototype object: the class, the realm's Object prototype, the value
// and the method table. The realm's slot keeps it, so wrappers find it
// even after a script replaced the global constructor.
int32_t make_prototype(ScriptContextHandle ctx, int32_t holder, int32_t generation, const ScriptClass *cls,
                       const ScriptValue &value, const ScriptMethodRow *rows, int32_t count, int32_t slot)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    // Without a realm the prototype gets no parent, and the slot is not filled further down.
    int32_t parent = realm ? ((const ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT] : 0;
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    make_wrapper_of(engine, obj, cls, parent, value);
    // The methods go in before the slot is written. If one cannot be defined the object is
    // dropped, and the realm never points at a prototype with only part of its methods.
    if (!Script_DefineMethods(ctx, obj, holder, rows, count))
        return drop(engine, obj);
    if (realm) {
        ScriptRealm *record = (ScriptRealm *)realm->block;
        record->prototypes[slot] = obj;
        // The slot was written straight into the realm's record, so the engine has to be told
        // separately that the holder now refers to this object.
        Script_NoteReference(engine, record->holder, nullptr, obj);
    }
    return obj;
}

// The internal value of this when it is an object of the class, else
// false with the TypeError raised.
bool this_value(ScriptContextHandle ctx, int32_t self, const ScriptClass *cls, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    // Classes are compared by address and the prototype chain plays no part: an object that merely
    // inherits from Number.prototype is refused, while Number.prototype itself passes because
    // make_prototype gave it the class and a value.
    if (Script_ObjectClass(engine, self) != cls) {
        Script_ThrowInappropriate(ctx, self);
        return false;
    }
    *out = Script_InternalValue(engine, self);
    return true;
}

void throw_range(ScriptContextHandle ctx, int32_t n)
{
    // The integer travels inside the pointer argument. Script_FormatMessage casts it back in the
    // same way for a %d directive, so no storage has to outlive the call.
    Script_ThrowFormat(ctx, SCRIPT_RANGE_ERROR, RangeMessage, (const void *)(intptr_t)n);
}

// The text of NaN and the infinities; false for a finite number.
bool special_text(ScriptContextHandle ctx, const ScriptValue &x)
{
    // Negative zero counts as finite and is left to the number formatters. When this answers true
    // the result is already set, and the caller has to return without setting another.
    if (finite(x))
        return false;
    char text[NUMBER_TEXT_BUFFER];
    int32_t n = Script_ValueText(text, &x);
    Script_ReturnString(ctx, text, n);
    return true;
}

// Argument 0 as a number clamped to an integer (NaN and missing: 0);
// false when a conversion was started or an error raised.
bool clamped_argument(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t *out)
{
    ScriptValue n;
    if (!Script_ArgNumber(ctx, stack, 0, &n))
        return false;
    *out = 0;
    // The return value is not needed: *out already holds 0, the answer wanted when there is no
    // number to clamp.
    Script_ToClampedInt(&n, out);
    return true;
}

// ---------------------------------------------------------------------------
// Math rules over number values

typedef void (*MathRule)(const ScriptValue &x, ScriptValue *out);

// Strips the sign by tag first, then by value. NaN, positive infinity and anything else not listed
// is returned unchanged.
void abs_rule(const ScriptValue &x, ScriptValue *out)
{
    switch (x.type) {
    case SCRIPT_NEG_INFINITY: *out = of_type(SCRIPT_INFINITY); return;
    case SCRIPT_NEG_ZERO: *out = Script_Int(0); return;
    case SCRIPT_DOUBLE: *out = x.number < 0 ? by_double(-x.number) : x; return;
    case SCRIPT_INT:
        // Negating -2147483648 does not fit in 32 bits, so that one integer is answered as the
        // double 2147483648.
        if (x.integer == INT32_MIN)
            *out = by_double(-(double)INT32_MIN);
        else
            *out = Script_Int(x.integer < 0 ? -x.integer : x.integer);
        return;
    default: *out = x; return;
    }
}

// Integers and the special values are whole already and pass through. Anything strictly between -1
// and 0, such as -0.5, must give negative zero, and by_double would turn that into the integer 0,
// so it is tagged directly.
void ceil_rule(const ScriptValue &x, ScriptValue *out)
{
    if (x.type != SCRIPT_DOUBLE)
        *out = x;
    else if (x.number > -1 && x.number < 0)
        *out = of_type(SCRIPT_NEG_ZERO);
    else
        *out = by_double(std::ceil(x.number));
}

// Unlike ceil_rule this stores by the integral rule, so 2.7 becomes the integer 2 and -0.5 becomes
// -1. Negative zero has its own tag and is returned as it is.
void floor_rule(const ScriptValue &x, ScriptValue *out)
{
    *out = x.type == SCRIPT_DOUBLE ? by_integral(std::floor(x.number)) : x;
}

void round_rule(const ScriptValue &x, ScriptValue *out)
{
    if (x.type != SCRIPT_DOUBLE) {
        *out = x;
        return;
    }
    double v = x.number;
    // The small values are settled before one half is added. For 0.49999999999999994 the sum v +
    // 0.5 rounds to 1.0, and the floor would give 1 instead of 0; values from -0.5 up to 0 must
    // keep the negative sign. Elsewhere halves go upward: 2.5 gives floor(3.0) = 3 and -2.5 gives
    // floor(-2.0) = -2.
    if (v > 0 && v < Half)
        *out = Script_Int(0);
    else if (v >= -Half && v < 0)
        *out = of_type(SCRIPT_NEG_ZERO);
    else if (std::fabs(v) >= IntegralMagnitude)
        *out = x;  // already whole; adding one half would round to the next even double
    else
        *out = by_double(std::floor(v + Half));
}

void acos_rule(const ScriptValue &x, ScriptValue *out)
{
    double v = double_of(x);
    // Both range comparisons are false for a NaN, so the finite test is what catches it. The exact
    // input 1 answers the integer 0 without calling the library.
    if (!finite(x) || v < -1 || v > 1)
        *out = of_type(SCRIPT_NAN);
    else if (v == 1)
        *out = Script_Int(0);
    else
        *out = by_double(std::acos(v));
}

// Negative zero is tested before is_zero, which accepts both signs; in the other order its sign
// would be lost to the integer 0.
void asin_rule(const ScriptValue &x, ScriptValue *out)
{
    double v = double_of(x);
    if (!finite(x) || v < -1 || v > 1)
        *out = of_type(SCRIPT_NAN);
    else if (x.type == SCRIPT_NEG_ZERO)
        *out = x;
    else if (is_zero(x))
        *out = Script_Int(0);
    else
        *out = by_double(std::asin(v));
}

// The infinities have finite answers here, a quarter turn either way, so they are handled before
// the library call instead of becoming NaN as in acos and asin.
void atan_rule(const ScriptValue &x, ScriptValue *out)
{
    if (x.type == SCRIPT_INFINITY)
        *out = by_double(HalfPi);
    else if (x.type == SCRIPT_NEG_INFINITY)
        *out = by_double(-HalfPi);
    else if (is_nan(x) || x.type == SCRIPT_NEG_ZERO)
        *out = x;
    else if (is_zero(x))
        *out = Script_Int(0);
    else
        *out = by_double(std::atan(double_of(x)));
}

void cos_rule(const ScriptValue &x, ScriptValue *out)
{
    if (!finite(x))
        *out = of_type(SCRIPT_NAN);
    else if (is_zero(x))
        *out = Script_Int(1);
    else
        *out = by_double(std::cos(double_of(x)));
}

// Negative infinity gives 0, while positive infinity and NaN answer themselves. A finite input can
// still overflow, as exp(1000) does, and by_double then stores an infinity.
void exp_rule(const ScriptValue &x, ScriptValue *out)
{
    if (x.type == SCRIPT_NEG_INFINITY)
        *out = Script_Int(0);
    else if (!finite(x))
        *out = x;
    else if (is_zero(x))
        *out = Script_Int(1);
    else
        *out = by_double(std::exp(double_of(x)));
}

void log_rule(const ScriptValue &x, ScriptValue *out)
{
    double v = double_of(x);
    // Negative infinity has to be caught before the next test, which returns any other non-finite
    // input unchanged. A zero of either sign gives negative infinity and a number below zero gives
    // NaN.
    if (x.type == SCRIPT_NEG_INFINITY)
        *out = of_type(SCRIPT_NAN);
    else if (!finite(x))
        *out = x;
    else if (is_zero(x))
        *out = of_type(SCRIPT_NEG_INFINITY);
    else if (v < 0)
        *out = of_type(SCRIPT_NAN);
    else if (v == 1)
        *out = Script_Int(0);
    else
        *out = by_double(std::log(v));
}

// sin and tan: NaN for the infinities and NaN, a zero of either sign kept.
void odd_rule(const ScriptValue &x, ScriptValue *out, double (*f)(double))
{
    if (!finite(x))
        *out = of_type(SCRIPT_NAN);
    else if (is_zero(x))
        *out = x;
    else
        *out = by_double(f(double_of(x)));
}

// The parameter type of odd_rule picks the double overload of std::sin; the bare name alone would
// be ambiguous.
void sin_rule(const ScriptValue &x, ScriptValue *out) { odd_rule(x, out, std::sin); }
void tan_rule(const ScriptValue &x, ScriptValue *out) { odd_rule(x, out, std::tan); }

// A zero keeps its sign, so the square root of negative zero is negative zero. The zero test comes
// before the test for values below zero.
void sqrt_rule(const ScriptValue &x, ScriptValue *out)
{
    if (x.type == SCRIPT_NEG_INFINITY)
        *out = of_type(SCRIPT_NAN);
    else if (!finite(x) || is_zero(x))
        *out = x;
    else if (double_of(x) < 0)
        *out = of_type(SCRIPT_NAN);
    else
        *out = by_double(std::sqrt(double_of(x)));
}

void atan2_rule(const ScriptValue &y, const ScriptValue &x, ScriptValue *out)
{
    double result;
    if (is_nan(y) || is_nan(x)) {
        *out = of_type(SCRIPT_NAN);
        return;
    }
    // The order of the cases matters: zeros first, then two finite numbers, then the infinities.
    // For y = 3 and x = 0 the answer is pi/2. With both infinite the quadrant decides: y and x
    // both negative give -3pi/4. The last case is a finite y against an infinite x: 0 for positive
    // infinity, and for negative infinity pi with the sign of y.
    if (is_zero(y))
        result = positive(x) ? 0.0 : (y.type == SCRIPT_NEG_ZERO ? -Pi : Pi);
    else if (is_zero(x))
        result = positive(y) ? HalfPi : -HalfPi;
    else if (finite(y) && finite(x))
        result = std::atan2(double_of(y), double_of(x));
    else if (is_infinite(y) && finite(x))
        result = positive(y) ? HalfPi : -HalfPi;
    else if (is_infinite(y))
        result = (x.type == SCRIPT_INFINITY ? QuarterPi : ThreeQuarterPi) * (positive(y) ? 1 : -1);
    else
        result = x.type == SCRIPT_INFINITY ? 0.0 : (positive(y) ? Pi : -Pi);
    *out = by_double(result);
}

void pow_rule(const ScriptValue &b, const ScriptValue &e, ScriptValue *out)
{
    // Tested ahead of NaN because an exponent of zero gives 1 for every base, NaN included.
    if (is_zero(e)) {
        *out = Script_Int(1);
        return;
    }
    if (is_nan(b) || is_nan(e)) {
        *out = of_type(SCRIPT_NAN);
        return;
    }
    // Ordinary numbers go to the library. A negative base with a fractional exponent, such as -8
    // to the power 0.5, has no real result and is answered as NaN here. Only a double can have a
    // fraction, so integer exponents skip the truncation test.
    if (finite(b) && !is_zero(b) && finite(e)) {
        double base = double_of(b);
        if (base < 0 && e.type == SCRIPT_DOUBLE && e.number != Script_Truncate(e.number))
            *out = of_type(SCRIPT_NAN);
        else
            *out = by_double(std::pow(base, double_of(e)));
        return;
    }
    // What is left has a zero or infinite base, or an infinite exponent, so only the base's
    // magnitude against 1 matters: 1 for above, -1 for below, 0 for equal.
    int32_t m = Script_CompareMagnitudeToOne(&b);
    // A base of 1 or -1 with an infinite exponent is NaN in the script language, whereas the C
    // library's pow answers 1; this is why the case must not reach std::pow.
    if (m == 0) {
        *out = of_type(SCRIPT_NAN);
        return;
    }
    // The result grows without limit when a large base is raised or a small one is inverted: 2 to
    // the power Infinity and 0 to the power -1 are infinite, 2 to the power -Infinity is 0.
    bool infinite = (m == 1 && positive(e)) || (m == -1 && !positive(e));
    // An odd exponent carries the sign of a negative base through: -Infinity cubed is -Infinity,
    // and to the power -3 it is negative zero.
    bool negate = !positive(b) && Script_NumberIsOdd(&e);
    if (infinite)
        *out = of_type(negate ? SCRIPT_NEG_INFINITY : SCRIPT_INFINITY);
    else
        *out = negate ? of_type(SCRIPT_NEG_ZERO) : Script_Int(0);
}

// A one-argument Math function: the argument as a number, then the rule.
void math1(ScriptContextHandle ctx, ScriptValueStack *stack, MathRule rule)
{
    ScriptValue x, out;
    // A false answer means an error or a conversion that has to run script first. In the second
    // case the native is entered again later, so nothing may be changed or returned before the
    // arguments are numbers.
    if (!Script_ArgNumber(ctx, stack, 0, &x))
        return;
    rule(x, &out);
    set_result(ctx, out);
}

// Both arguments as numbers (both converted before either is used).
bool two_numbers(ScriptContextHandle ctx, ScriptValueStack *stack, ScriptValue *a, ScriptValue *b)
{
    // The second argument is not touched until the first is a number, so conversions with side
    // effects run from left to right.
    return Script_ArgNumber(ctx, stack, 0, a) && Script_ArgNumber(ctx, stack, 1, b);
}

// Math.max (larger) and Math.min.
void extreme(ScriptContextHandle ctx, ScriptValueStack *stack, bool larger)
{
    int32_t count = argument_count(stack);
    // This pass converts every argument even if an early one is NaN, because a conversion may run
    // script whose effects must happen. The numbers stay in their stack slots, where the second
    // loop reads them without converting again.
    for (int32_t i = 0; i < count; i++)
        if (!Script_ArgNumber(ctx, stack, i, nullptr))
            return;
    // Starting from the opposite extreme lets any number replace it. With no arguments it is the
    // answer itself: max() is -Infinity and min() is Infinity.
    ScriptValue result = of_type(larger ? SCRIPT_NEG_INFINITY : SCRIPT_INFINITY);
    for (int32_t i = 0; i < count; i++) {
        ScriptValue a;
        Script_ArgCopy(stack, i, &a);
        // One NaN decides the result, so the remaining arguments need no comparison.
        if (is_nan(a)) {
            result = a;
            break;
        }
        double r = double_of(result), v = double_of(a);
        // The comparison sees -0.0 and 0 as equal, so the sign of a zero is settled by tag. In
        // max(-0, 0) the result so far is negative zero and a is a plain zero, so a replaces it;
        // min(0, -0) mirrors this and ends at negative zero.
        bool replace = larger ? (r < v || (result.type == SCRIPT_NEG_ZERO && is_zero(a) && a.type != SCRIPT_NEG_ZERO))
                              : (v < r || (a.type == SCRIPT_NEG_ZERO && is_zero(result) && result.type != SCRIPT_NEG_ZERO));
        if (replace)
            result = a;
    }
    set_result(ctx, result);
}

// ---------------------------------------------------------------------------
// Number text

// The text of x in the radix: doubles through the digit generator,
// integers by the integer writer.
int32_t radix_text(const ScriptValue &x, int32_t radix, char *text)
{
    // Expects a finite x; Number_ToString has dealt with NaN and the infinities before. Negative
    // zero is neither a double nor an integer by tag, so it is written as 0 without a sign.
    if (x.type == SCRIPT_DOUBLE)
        return Script_FormatNumber(x.number, radix, text);
    return Str_FromIntRadix(text, x.type == SCRIPT_INT ? x.integer : 0, radix);
}

const char *number_name(ScriptEngine *, int32_t) { return NumberName; }
const char *boolean_name(ScriptEngine *, int32_t) { return BooleanName; }
const char *math_name(ScriptEngine *, int32_t) { return "Math"; }
const char *object_type(ScriptEngine *, int32_t) { return "object"; }
void no_finalize(ScriptEngine *, int32_t) {}

// The Number, Boolean and Math classes differ only in their id and name callback; everything else
// is the default object behaviour. Other code recognizes a class by the address of its table, so
// each kind must keep exactly one.
constexpr ScriptClass default_class(uint32_t id, const char *(*name)(ScriptEngine *, int32_t))
{
    return ScriptClass{
        id, name, object_type, Script_DefaultGet, Script_PutProperty, Script_DefaultIsReadOnly,
        Script_DefaultHasOwn, Script_DefaultDelete, Script_DefaultToPrimitive, nullptr,
        Script_DefaultEnumerate, no_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
        Script_DefaultApply, nullptr, nullptr, nullptr,
    };
}

struct NumberConstant {
    const char *name;
    int32_t length;
    ScriptValue value;
};

// Stores x under the double tag without applying any storage rule, so it is meant for finite,
// nonzero constants. NaN and the infinities need of_type, as the rest of the code recognizes them
// by tag.
ScriptValue double_value(double x)
{
    ScriptValue v = Script_Undefined();
    v.type = SCRIPT_DOUBLE;
    v.number = x;
    return v;
}

// The name must be a string literal: sizeof counts its bytes, 3 for "PI" less the terminator, and
// would give the size of a pointer for anything else.
#define CONSTANT(name, value) {name, (int32_t)sizeof name - LITERAL, value}

// Stops at the first constant that cannot be stored and leaves the earlier ones in place; a caller
// that fails on this has to discard the object itself, as Math_MakeObject does.
int put_constants(ScriptContextHandle ctx, int32_t obj, const NumberConstant *rows, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (!Script_PutPropertyByName(ctx, obj, rows[i].name, rows[i].length, &rows[i].value, CONSTANT_ATTRIBUTES))
            return 0;
    return 1;
}

void number_post_install(ScriptContextHandle ctx, int32_t constructor, int32_t)
{
    Number_AddConstants(ctx, constructor);
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes and tables

const ScriptClass ScriptNumberClass = default_class(SCRIPT_CLASS_NUMBER, number_name);
const ScriptClass ScriptBooleanClass = default_class(SCRIPT_CLASS_BOOLEAN, boolean_name);
const ScriptClass ScriptMathClass = default_class(SCRIPT_CLASS_MATH, math_name);

const ScriptMethodRow ScriptNumberPrototypeMethods[] = {
    Builtin_MethodRow("toString", Number_ToString, 1),
    Builtin_MethodRow("toLocaleString", Number_ToLocaleString, 0),
    Builtin_MethodRow("valueOf", Number_ValueOf, 0),
    Builtin_MethodRow("toFixed", Number_ToFixed, 1),
    Builtin_MethodRow("toExponential", Number_ToExponential, 1),
    Builtin_MethodRow("toPrecision", Number_ToPrecision, 1),
};
// Taken from the table's size, so a row added above is counted without further change.
const int32_t ScriptNumberPrototypeMethodCount =
    (int32_t)(sizeof ScriptNumberPrototypeMethods / sizeof ScriptNumberPrototypeMethods[0]);

const ScriptMethodRow ScriptBooleanPrototypeMethods[] = {
    Builtin_MethodRow("toString", Boolean_ToString, 0),
    Builtin_MethodRow("valueOf", Boolean_ValueOf, 0),
};
const int32_t ScriptBooleanPrototypeMethodCount =
    (int32_t)(sizeof ScriptBooleanPrototypeMethods / sizeof ScriptBooleanPrototypeMethods[0]);

// The 2 beside max and min does not limit them: both look at every argument that was passed.
const ScriptMethodRow ScriptMathMethods[] = {
    Builtin_MethodRow("abs", Math_Abs, 1),
    Builtin_MethodRow("ceil", Math_Ceil, 1),
    Builtin_MethodRow("floor", Math_Floor, 1),
    Builtin_MethodRow("max", Math_Max, 2),
    Builtin_MethodRow("min", Math_Min, 2),
    Builtin_MethodRow("random", Math_Random, 0),
    Builtin_MethodRow("round", Math_Round, 1),
    Builtin_MethodRow("acos", Math_Acos, 1),
    Builtin_MethodRow("asin", Math_Asin, 1),
    Builtin_MethodRow("atan", Math_Atan, 1),
    Builtin_MethodRow("atan2", Math_Atan2, 2),
    Builtin_MethodRow("cos", Math_Cos, 1),
    Builtin_MethodRow("exp", Math_Exp, 1),
    Builtin_MethodRow("log", Math_Log, 1),
    Builtin_MethodRow("pow", Math_Pow, 2),
    Builtin_MethodRow("sin", Math_Sin, 1),
    Builtin_MethodRow("sqrt", Math_Sqrt, 1),
    Builtin_MethodRow("tan", Math_Tan, 1),
};
const int32_t ScriptMathMethodCount = (int32_t)(sizeof ScriptMathMethods / sizeof ScriptMathMethods[0]);

const ScriptConstructorRow ScriptNumberConstructorRow = {
    {Script_InstallConstructorRow, NumberName, (int32_t)sizeof NumberName - LITERAL, SCRIPT_ATTR_HIDDEN,
     {NumberName, Number_Construct, 1, nullptr}},
    number_post_install,
    Number_MakePrototype,
};

// Boolean has no constants of its own, so the step that Number uses after installation is null
// here.
const ScriptConstructorRow ScriptBooleanConstructorRow = {
    {Script_InstallConstructorRow, BooleanName, (int32_t)sizeof BooleanName - LITERAL, SCRIPT_ATTR_HIDDEN,
     {BooleanName, Boolean_Construct, 1, nullptr}},
    nullptr,
    Boolean_MakePrototype,
};

// Math is a single object and not a constructor, so it is registered with a maker that builds the
// object instead of a constructor row.
const ScriptProducer ScriptMathProducer = {Script_ProduceObject, Math_MakeObject};

// ---------------------------------------------------------------------------
// Makers

int32_t Number_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    // The prototype is itself a Number object with the value 0, so calling valueOf on
    // Number.prototype answers 0 instead of raising a TypeError.
    return make_prototype(ctx, holder, generation, &ScriptNumberClass, Script_Int(0), ScriptNumberPrototypeMethods,
                          ScriptNumberPrototypeMethodCount, NUMBER_PROTO_SLOT);
}

int32_t Boolean_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    return make_prototype(ctx, holder, generation, &ScriptBooleanClass, Script_Bool(0),
                          ScriptBooleanPrototypeMethods, ScriptBooleanPrototypeMethodCount, BOOLEAN_PROTO_SLOT);
}

int Number_AddConstants(ScriptContextHandle ctx, int32_t constructor)
{
    const NumberConstant rows[] = {
        CONSTANT("MAX_VALUE", double_value(DBL_MAX)),
        CONSTANT("MIN_VALUE", double_value(DBL_TRUE_MIN)),
        CONSTANT("NaN", of_type(SCRIPT_NAN)),
        CONSTANT("NEGATIVE_INFINITY", of_type(SCRIPT_NEG_INFINITY)),
        CONSTANT("POSITIVE_INFINITY", of_type(SCRIPT_INFINITY)),
    };
    return put_constants(ctx, constructor, rows, (int32_t)(sizeof rows / sizeof rows[0]));
}

int32_t Math_MakeObject(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    int32_t parent = realm ? ((const ScriptRealm *)realm->block)->prototypes[SCRIPT_PROTO_OBJECT] : 0;
    int32_t obj = Script_NewObject(ctx, generation);
    if (!obj)
        return 0;
    // No internal value is set, unlike for the wrappers: Math has a class and properties but
    // stands for no primitive.
    Script_SetClass(engine, obj, &ScriptMathClass);
    Script_SetPrototype(engine, obj, parent);
    const NumberConstant rows[] = {
        CONSTANT("E", double_value(2.718281828459045)),
        CONSTANT("LN10", double_value(2.302585092994046)),
        CONSTANT("LN2", double_value(0.6931471805599453)),
        CONSTANT("LOG2E", double_value(1.4426950408889634)),
        CONSTANT("LOG10E", double_value(0.4342944819032518)),
        CONSTANT("PI", double_value(Pi)),
        CONSTANT("SQRT1_2", double_value(0.7071067811865476)),
        CONSTANT("SQRT2", double_value(1.4142135623730951)),
    };
    // From here on each failing step drops the object, so a Math object that lacks some of its
    // members is never returned.
    if (!put_constants(ctx, obj, rows, (int32_t)(sizeof rows / sizeof rows[0])))
        return drop(engine, obj);
    // The version property exists only in a realm with the compatibility option. The option is
    // tested first, so other realms skip the store altogether.
    if ((holder_options(engine, holder) & SCRIPT_REALM_COMPAT) &&
        !Script_PutStringProperty(ctx, obj, VersionName, (int32_t)sizeof VersionName - LITERAL, VersionText,
                                  (int32_t)sizeof VersionText - LITERAL, SCRIPT_ATTR_READ_ONLY))
        return drop(engine, obj);
    if (!Script_DefineMethods(ctx, obj, holder, ScriptMathMethods, ScriptMathMethodCount))
        return drop(engine, obj);
    return obj;
}
#undef CONSTANT

// The value is taken as it is, without a type check; callers must pass a number, as
// Script_WrapPrimitive makes sure before it calls.
int32_t Number_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, const ScriptValue *number)
{
    return new_wrapper(ctx, holder, generation, &ScriptNumberClass, NumberName, (int32_t)sizeof NumberName - LITERAL,
                       NUMBER_PROTO_SLOT, Number_MakePrototype, *number);
}

int32_t Boolean_NewObject(ScriptContextHandle ctx, int32_t holder, int32_t generation, int boolean)
{
    return new_wrapper(ctx, holder, generation, &ScriptBooleanClass, BooleanName,
                       (int32_t)sizeof BooleanName - LITERAL, BOOLEAN_PROTO_SLOT, Boolean_MakePrototype,
                       Script_Bool(boolean));
}

// Picks the maker by the type of the primitive. Whatever is not a number, boolean or string,
// undefined and null among them, ends in a TypeError and 0.
int32_t Script_WrapPrimitive(ScriptContextHandle ctx, int32_t holder, int32_t generation, const ScriptValue *value)
{
    if (Script_IsNumber(*value))
        return Number_NewObject(ctx, holder, generation, value);
    if (value->type == SCRIPT_BOOLEAN)
        return Boolean_NewObject(ctx, holder, generation, value->integer);
    if (Script_IsString(*value))
        return String_NewObject(ctx, holder, generation, value->string);
    Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s cannot be converted to an object.", Script_TypeName(value));
    return 0;
}

// Object 0 is answered with false before the engine is asked for its class.
int Number_IsNumberObject(ScriptEngine *engine, int32_t obj)
{
    return obj && Script_ObjectClass(engine, obj) == &ScriptNumberClass;
}

int Boolean_IsBooleanObject(ScriptEngine *engine, int32_t obj)
{
    return obj && Script_ObjectClass(engine, obj) == &ScriptBooleanClass;
}

// Stricter than Number_IsNumberObject: the class must match and the internal value must really be
// a number.
int Number_CheckObject(ScriptEngine *engine, int32_t obj)
{
    ScriptValue v = Script_InternalValue(engine, obj);
    return Number_IsNumberObject(engine, obj) && Script_IsNumber(v);
}

// Besides the class and the type, the stored integer must be exactly 0 or 1, since
// Boolean_ToString and others read it directly.
int Boolean_CheckObject(ScriptEngine *engine, int32_t obj)
{
    ScriptValue v = Script_InternalValue(engine, obj);
    return Boolean_IsBooleanObject(engine, obj) && v.type == SCRIPT_BOOLEAN && (v.integer == 0 || v.integer == 1);
}

const char *Number_ClassName(ScriptEngine *engine, int32_t obj) { return number_name(engine, obj); }
const char *Boolean_ClassName(ScriptEngine *engine, int32_t obj) { return boolean_name(engine, obj); }
const char *Math_ClassName(ScriptEngine *engine, int32_t obj) { return math_name(engine, obj); }

// ---------------------------------------------------------------------------
// Number

namespace {

// The end of the Number and Boolean constructors: a plain call answers the
// value v, new makes a wrapper of it with the realm's prototype of the kind.
struct WrapperKind {
    // The fields must describe the same built-in: the slot is where make_prototype stores its
    // object, and the length has to match the name.
    const char *name;
    int32_t name_length;
    int32_t prototype_slot;
    ScriptObjectMaker make_prototype;
    const ScriptClass *cls;
};

void construct_wrapper(ScriptContextHandle ctx, int32_t self, int32_t callee, const ScriptValue &v,
                       const WrapperKind &kind)
{
    // A plain call only converts: Number("5") answers the primitive 5, and self is left alone.
    if (!constructing(ctx)) {
        set_result(ctx, v);
        return;
    }
    ScriptEngine *engine = engine_of(ctx);
    // The prototype comes from the realm of the constructor that was called, so new on a
    // constructor of another realm yields an object of that realm.
    int32_t prototype = builtin_prototype(ctx, callee_holder(ctx, callee), kind.name, kind.name_length,
                                          kind.prototype_slot, kind.make_prototype);
    if (failed(ctx))
        return;
    // The object that new created is turned into the wrapper in place. This is done last, so a
    // failure above leaves it unchanged.
    make_wrapper_of(engine, self, kind.cls, prototype, v);
    Script_ReturnObject(ctx, self);
}

}  // namespace

void Number_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptValue n = Script_Int(0);
    // Only a call with no argument at all keeps the 0. Number(undefined) has an argument and goes
    // through the conversion, unlike the methods that use argument_given.
    if (argument_count(stack) > 0 && !Script_ArgNumber(ctx, stack, 0, &n))
        return;
    static const WrapperKind kind = {NumberName, (int32_t)sizeof NumberName - LITERAL, NUMBER_PROTO_SLOT,
                                     Number_MakePrototype, &ScriptNumberClass};
    construct_wrapper(ctx, self, callee, n, kind);
}

void Number_ToString(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptValue x;
    // The receiver is checked before any argument is converted, so a wrong this raises its
    // TypeError without running script for the radix.
    if (!this_value(ctx, self, &ScriptNumberClass, &x))
        return;
    int32_t radix = NUMBER_RADIX_DEFAULT;
    if (argument_given(stack, 0)) {
        ScriptValue r;
        if (!Script_ArgNumber(ctx, stack, 0, &r))
            return;
        // A radix that has no integer value, such as NaN, becomes 0 and is left to the range test
        // below.
        if (!Script_ToClampedInt(&r, &radix))
            radix = 0;
    }
    // Tested before the special texts, so a bad radix is an error even when the number is NaN or
    // infinite.
    if (radix < NUMBER_RADIX_MIN || radix > NUMBER_RADIX_MAX) {
        throw_range(ctx, radix);
        return;
    }
    if (special_text(ctx, x))
        return;
    // Sized for the larger of the two writers in radix_text. The longest integer is -2147483648 in
    // radix 2: a sign and 32 digits.
    char text[NUMBER_TEXT_BUFFER > INTEGER_TEXT_MAX ? NUMBER_TEXT_BUFFER : INTEGER_TEXT_MAX];
    int32_t n = radix_text(x, radix, text);
    Script_ReturnString(ctx, text, n);
}

void Number_ToLocaleString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    if (!compat_of(ctx, callee)) {
        Number_ToString(ctx, self, callee, stack);
        return;
    }
    ScriptValue digits = Script_Int(NUMBER_LOCALE_DIGITS);
    // The caller's arguments are discarded before the push so that the digit count becomes
    // argument 0, which is where Number_ToFixed looks for it.
    Script_SetArgCount(stack, 0);
    if (Script_PushValue(ctx, stack, &digits) < 0)
        return;  // the push has set the out-of-memory state
    Number_ToFixed(ctx, self, callee, stack);
}

void Number_ValueOf(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptValue x;
    if (this_value(ctx, self, &ScriptNumberClass, &x))
        set_result(ctx, x);
}

namespace {

// Argument 0 as a whole number, which must lie in min..max (a RangeError
// otherwise): true with *out.
bool ranged_argument(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t min, int32_t max, int32_t *out)
{
    // NaN or a missing argument arrives here as 0 and passes only if the range includes 0. Huge
    // values arrive clamped to the integer limits and fail the test instead of wrapping into the
    // range.
    if (!clamped_argument(ctx, stack, out))
        return false;
    if (*out < min || *out > max) {
        throw_range(ctx, *out);
        return false;
    }
    return true;
}

// The text of x by the formatter (NaN and the infinities by their names).
void return_formatted(ScriptContextHandle ctx, const ScriptValue &x, int32_t digits,
                      int32_t (*format)(double, int32_t, char *))
{
    if (special_text(ctx, x))
        return;
    double v = double_of(x);
    char text[NUMBER_TEXT_BUFFER];
    // Negative zero compares equal to 0 and is replaced by a positive zero, so the formatter gets
    // no sign to write.
    int32_t n = format(v == 0 ? 0.0 : v, digits, text);
    Script_ReturnString(ctx, text, n);
}

}  // namespace

void Number_ToFixed(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptValue x;
    int32_t digits = 0;
    // The digit count is checked before the value is looked at, so a count outside the range
    // raises a RangeError for NaN and the infinities too.
    if (!this_value(ctx, self, &ScriptNumberClass, &x) ||
        !ranged_argument(ctx, stack, NUMBER_FIXED_MIN, NUMBER_FIXED_MAX, &digits))
        return;
    if (special_text(ctx, x))
        return;
    double v = double_of(x);
    char text[NUMBER_TEXT_BUFFER];
    // At 1e21 and beyond the digit count is ignored and the number gets its ordinary text. Below
    // that, negative zero is made positive first so no minus sign appears.
    int32_t n = std::fabs(v) < FixedTextLimit ? Script_FormatFixed(v == 0 ? 0.0 : v, digits, text)
                                    : Script_FormatNumber(v, NUMBER_RADIX_DEFAULT, text);
    Script_ReturnString(ctx, text, n);
}

void Number_ToExponential(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptValue x;
    if (!this_value(ctx, self, &ScriptNumberClass, &x))
        return;
    // Stays -1 when no count is given, which the formatter can tell from a requested 0. A given
    // count overwrites it after the range check.
    int32_t digits = -1;
    if (argument_given(stack, 0) && !ranged_argument(ctx, stack, NUMBER_FIXED_MIN, NUMBER_FIXED_MAX, &digits))
        return;
    return_formatted(ctx, x, digits, Script_FormatExponential);
}

void Number_ToPrecision(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptValue x;
    if (!this_value(ctx, self, &ScriptNumberClass, &x))
        return;
    char text[NUMBER_TEXT_BUFFER];
    // Without a precision the number gets its ordinary text, NaN and the infinities included, so
    // special_text is not needed on this path.
    if (!argument_given(stack, 0)) {
        int32_t n = Script_ValueText(text, &x);
        Script_ReturnString(ctx, text, n);
        return;
    }
    int32_t precision = 0;
    if (ranged_argument(ctx, stack, NUMBER_PRECISION_MIN, NUMBER_PRECISION_MAX, &precision))
        return_formatted(ctx, x, precision, Script_FormatPrecision);
}

// ---------------------------------------------------------------------------
// Boolean

void Boolean_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    // Truth is read from the value alone, with no context passed, so this cannot start a script
    // conversion or raise an error; hence no early return as in Number_Construct. Any object
    // counts as true, even a Boolean object that wraps false.
    ScriptValue b = Script_Bool(Script_ToBoolean(&arg));
    static const WrapperKind kind = {BooleanName, (int32_t)sizeof BooleanName - LITERAL, BOOLEAN_PROTO_SLOT,
                                     Boolean_MakePrototype, &ScriptBooleanClass};
    construct_wrapper(ctx, self, callee, b, kind);
}

void Boolean_ToString(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptValue b;
    if (!this_value(ctx, self, &ScriptBooleanClass, &b))
        return;
    if (b.integer)
        Script_ReturnString(ctx, "true", (int32_t)sizeof "true" - LITERAL);
    else
        Script_ReturnString(ctx, "false", (int32_t)sizeof "false" - LITERAL);
}

void Boolean_ValueOf(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptValue b;
    if (this_value(ctx, self, &ScriptBooleanClass, &b))
        set_result(ctx, b);
}

// ---------------------------------------------------------------------------
// Math

#define MATH1(native, rule) \
    void native(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack) { math1(ctx, stack, rule); }
// The generated natives ignore both the receiver and the callee, so a Math function works when it
// is called detached from Math.
MATH1(Math_Abs, abs_rule)
MATH1(Math_Ceil, ceil_rule)
MATH1(Math_Floor, floor_rule)
MATH1(Math_Round, round_rule)
MATH1(Math_Acos, acos_rule)
MATH1(Math_Asin, asin_rule)
MATH1(Math_Atan, atan_rule)
MATH1(Math_Cos, cos_rule)
MATH1(Math_Exp, exp_rule)
MATH1(Math_Log, log_rule)
MATH1(Math_Sin, sin_rule)
MATH1(Math_Sqrt, sqrt_rule)
MATH1(Math_Tan, tan_rule)
#undef MATH1

void Math_Max(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack) { extreme(ctx, stack, true); }
void Math_Min(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack) { extreme(ctx, stack, false); }

void Math_Atan2(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue y, x, out;
    // The first argument is y and the second x, the order of the C function as well.
    if (!two_numbers(ctx, stack, &y, &x))
        return;
    atan2_rule(y, x, &out);
    set_result(ctx, out);
}

void Math_Pow(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue b, e, out;
    if (!two_numbers(ctx, stack, &b, &e))
        return;
    pow_rule(b, e, &out);
    set_result(ctx, out);
}

void Math_Random(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    // Only a compatibility realm gives the argument a meaning; elsewhere it is ignored and not
    // even converted.
    if (argument_count(stack) > 0 && compat_of(ctx, callee)) {
        ScriptValue a;
        if (!Script_ArgNumber(ctx, stack, 0, &a))
            return;
        int32_t n = Script_ToInt32(&a, ((ScriptContext *)ctx->block)->realm);
        // Rejected before the cast below, where -1 would turn into the bound 4294967295. With n at
        // most 2147483647 the draw also fits back into a signed integer.
        if (n < 0) {
            Script_Throw(ctx, SCRIPT_RANGE_ERROR);
            return;
        }
        set_result(ctx, Script_Int((int32_t)Random_Next((uint32_t)n)));
        return;
    }
    // A draw of 30 bits over 2^30 lies in [0, 1): an index made from it
    // stays inside its array.
    uint32_t draw = Random_Next((uint32_t)1 << MATH_RANDOM_BITS);
    // Scaling by a power of two is exact: a draw of 536870912 gives 0.5, and the largest draw,
    // 1073741823, stays just below 1. A draw of 0 is stored as the integer 0.
    set_result(ctx, by_double(std::ldexp((double)draw, -MATH_RANDOM_BITS)));
}
