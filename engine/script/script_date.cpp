// script_date.cpp: Date objects, Date.parse, Date.UTC and Date.prototype.
//
// Time values are worked in doubles the way script arithmetic works them
// (slots summed in milliseconds), then clipped to DATE_OBJ_TIME_LIMIT and
// only then split into a DateTime with 64-bit floor division, so that no
// day count is ever taken modulo 2^32. The calendar (year starts, month
// lengths, splitting a day number into fields, the zone's offset at an
// instant) is engine/base/dates.h's.
#include "script_date.h"

#include <cmath>
#include <cstring>

#include "script_numbers.h"
#include "script_objects.h"
#include "script_registry.h"
#include "script_strings.h"

namespace {

constexpr int32_t LITERAL = 1;  // the terminator counted by sizeof
constexpr int64_t MS_PER_DAY = DATE_MS_PER_DAY;
constexpr double MS_PER_HOUR = 3600000.0;
constexpr double MS_PER_MINUTE = 60000.0;
constexpr double MS_PER_SECOND = 1000.0;
constexpr int32_t MONTHS = 12;
constexpr int32_t MINUTES_PER_HOUR = 60;
constexpr int32_t ZONE_TEXT_MAX = 8;  // sign, four digits, NUL

const char DateName[] = "Date";
const char NaNText[] = "NaN";

// The formats; %Z stands for the offset in effect at the date's instant,
// which DateObj_ToText writes in before formatting.
const char *const Formats[DATE_OBJ_FORMATS] = {
    "%a %b %d %H:%M:%S UTC%Z %Y", "%a %b %d %Y", "%H:%M:%S UTC%Z", "%A, %B %d, %Y %H:%M:%S",
    "%A, %B %d, %Y",              "%H:%M:%S",    "%a, %d %b %Y %H:%M:%S UTC",
};

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }
ScriptRealmHandle realm_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->realm; }
// Lets one native serve both `new Date(...)` and a plain `Date(...)` call; DateObj_Construct
// branches on it.
int32_t frame_kind(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->frame.kind; }
int32_t argument_count(const ScriptValueStack *stack) { return stack->top - stack->base; }

// C++ division truncates toward zero, which would put instants before 1970 on the wrong day. For
// -1 / 86400000, q is 0 with remainder -1 and the signs differ, so q drops to -1. The divisor must
// not be zero.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        q--;
    return q;
}

// A number value as a double (NaN, the infinities and -0 included).
double number_of(const ScriptValue *n)
{
    // The special values live in the type tag rather than in `number`, so each is mapped by hand.
    // A type that is no number reads as NaN, which later makes the time invalid instead of using a
    // stray payload.
    switch (n->type) {
    case SCRIPT_NAN: return NAN;
    case SCRIPT_INFINITY: return INFINITY;
    case SCRIPT_NEG_INFINITY: return -INFINITY;
    case SCRIPT_NEG_ZERO: return -0.0;
    case SCRIPT_INT: return n->integer;
    case SCRIPT_DOUBLE: return n->number;
    default: return NAN;
    }
}

// `days` is widened before the multiplication, since the product overflows 32 bits after only 24
// days or so.
int64_t time_ms(const DateTime *t) { return (int64_t)t->days * MS_PER_DAY + t->ms; }

// A clipped time value (|ms| within the limit) as a DateTime.
DateTime split_ms(int64_t ms)
{
    // The floor keeps the millisecond part in 0 up to a day less one: -1 ms becomes day -1 with
    // 86399999 ms. The narrowing of the day count relies on the caller having clipped the time
    // first.
    int64_t days = floor_div(ms, MS_PER_DAY);
    return DateTime{(int32_t)days, (int32_t)(ms - days * MS_PER_DAY)};
}

// TimeClip: a finite time within the limit, truncated toward zero -> 1.
int clip_time(double t, DateTime *out)
{
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with the infinities. `out` is left untouched on refusal.
    if (!(std::fabs(t) <= DATE_OBJ_TIME_LIMIT))
        return 0;
    *out = split_ms((int64_t)std::trunc(t));
    return 1;
}

void fields_of(const DateTime *t, int utc, DateFields *f)
{
    if (utc)
        Date_ToFields(t, f);
    else
        Date_ToLocalFields(t, f);
}

// "+hhmm" east of UTC, "-hhmm" west, nothing at UTC: the offset in effect
// at the instant.
void zone_text(const DateTime *t, char text[ZONE_TEXT_MAX])
{
    // The bias is UTC minus local time in minutes, so its sign is the reverse of the one printed.
    // A bias of -330 gives 5 hours and 30 minutes and the text "+0530".
    int32_t bias = Date_TimeZoneBiasAt(time_ms(t));
    if (bias == 0) {
        text[0] = 0;
        return;
    }
    int32_t minutes = bias < 0 ? -bias : bias;
    // The remainder by 100 keeps the hours to two decimal digits, so that both characters written
    // below stay digits. The hours must be taken before `minutes` is reduced on the next line.
    int32_t hours = minutes / MINUTES_PER_HOUR % 100;
    minutes %= MINUTES_PER_HOUR;
    text[0] = bias < 0 ? '+' : '-';
    text[1] = (char)('0' + hours / 10);
    text[2] = (char)('0' + hours % 10);
    text[3] = (char)('0' + minutes / 10);
    text[4] = (char)('0' + minutes % 10);
    text[5] = 0;
}

// The one place where a date's state is written. A valid date keeps its day number in `integer`
// and its milliseconds within the day in `index`, under DATE_OBJ_TAG; an invalid one is a plain
// NaN value. `t` is read only when `valid` is set, so it may be null otherwise.
void set_internal(ScriptEngine *engine, int32_t obj, int valid, const DateTime *t)
{
    ScriptValue v = Script_Undefined();
    if (valid) {
        v.type = DATE_OBJ_TAG;
        v.integer = t->days;
        v.index = t->ms;
    } else {
        v.type = SCRIPT_NAN;
    }
    Script_SetInternalValue(engine, obj, &v);
}

void return_value(ScriptContextHandle ctx, const ScriptValue *v) { Script_SetResult(ctx, v); }

void return_nan(ScriptContextHandle ctx)
{
    ScriptValue v = Script_Undefined();
    v.type = SCRIPT_NAN;
    return_value(ctx, &v);
}

// `t` is not read when `valid` is 0, so callers may pass a DateTime that a failed parse or
// computation left unset.
void return_time(ScriptContextHandle ctx, int valid, const DateTime *t)
{
    if (!valid) {
        return_nan(ctx);
        return;
    }
    ScriptValue v;
    Script_TimeValue(&v, t, realm_of(ctx));
    return_value(ctx, &v);
}

// A null string from DateObj_ToText is reported as out of memory. An invalid date is no failure
// here: it comes back as the text "NaN".
void return_text(ScriptContextHandle ctx, int valid, const DateTime *t, int32_t format)
{
    ScriptString s = DateObj_ToText(valid, t, format);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    // Released only after the result has been set from it, and on this path alone, since the early
    // return has no string to give up.
    Script_ReleaseValue(&v);
}

// The realm holder of a native function (its internal value), or the
// context's realm's when the callee is none.
int32_t callee_holder(ScriptContextHandle ctx, int32_t callee)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t holder = 0;
    // The lock is held just long enough to read the internal value, and each successful lock is
    // paired with the unlock below.
    if (ScriptObject *record = Script_LockObject(engine, callee)) {
        if (record->internal.type == SCRIPT_PRIVATE_NATIVE)
            holder = record->internal.index;
        Script_UnlockObject(engine, callee);
    }
    // A holder of 0 means none was found, so the context's realm is tried next. The result can
    // still be 0 when the context has no realm.
    if (!holder && realm_of(ctx))
        holder = ((ScriptRealm *)realm_of(ctx)->block)->holder;
    return holder;
}

// Converts the arguments to numbers in order and copies them (at most
// DATE_OBJ_SLOTS) -> the count, or -1 when a conversion started a call or
// failed (the native returns and runs again, or the error is set).
int32_t number_arguments(ScriptContextHandle ctx, ScriptValueStack *stack, ScriptValue numbers[DATE_OBJ_SLOTS])
{
    int32_t count = argument_count(stack);
    // Every argument is converted, even those past the last slot, because a conversion can run
    // script whose effects must be seen. All conversions finish before any copying, so a native
    // that has to run again has no partial result to undo.
    for (int32_t i = 0; i < count; i++)
        if (!Script_ArgNumber(ctx, stack, i, nullptr))
            return -1;
    // The clamp comes after the conversions and before the copies; without it a call with extra
    // arguments would write past `numbers`.
    if (count > DATE_OBJ_SLOTS)
        count = DATE_OBJ_SLOTS;
    for (int32_t i = 0; i < count; i++)
        Script_ArgCopy(stack, i, &numbers[i]);
    return count;
}

// The base of the constructor and Date.UTC: year 0, January, day 1, midnight.
DateFields epoch_base()
{
    // Months count from 0 and days from 1, so zeroed fields already mean January at midnight and
    // only the day needs setting.
    DateFields f{};
    f.day = 1;
    return f;
}

// Returns 0 with the error already raised, so a native only has to return.
int check_date(ScriptContextHandle ctx, int32_t self)
{
    if (DateObj_IsDate(engine_of(ctx), self))
        return 1;
    Script_ThrowInappropriate(ctx, self);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Time values

int DateObj_InRange(const DateTime *t)
{
    // `ms` may lie outside a single day here; whole days are carried first. Day 5 with -1 ms is
    // judged as day 4 with 86399999 ms. The last day counts only at its midnight, because the
    // limit itself is a legal time and one millisecond more is not.
    int64_t days = (int64_t)t->days + floor_div(t->ms, MS_PER_DAY);
    int64_t ms = t->ms - floor_div(t->ms, MS_PER_DAY) * MS_PER_DAY;
    return (days >= DATE_OBJ_MIN_DAY && days < DATE_OBJ_MAX_DAY) || (days == DATE_OBJ_MAX_DAY && ms == 0);
}

// Returns 1 with `out` set, or 0 for an invalid time.
int DateObj_FromNumber(const ScriptValue *value, ScriptRealmHandle realm, DateTime *out)
{
    // A NaN that takes this branch gives an invalid date, while a NaN produced by the conversion
    // below becomes the epoch. Merging the two paths would lose that difference.
    if (Script_IsNumber(*value))
        return clip_time(number_of(value), out);
    // A value of another type converts, and one that converts to NaN
    // (undefined) is the epoch.
    ScriptValue n;
    Script_ToNumberValue(value, realm, &n);
    if (n.type == SCRIPT_NAN) {
        *out = DateTime{0, 0};
        return 1;
    }
    return clip_time(number_of(&n), out);
}

// Joins day and millisecond parts into one count of milliseconds since the epoch. The realm
// parameter is unused.
void Script_TimeValue(ScriptValue *out, const DateTime *t, ScriptRealmHandle)
{
    Script_SetNumber(out, SCRIPT_DOUBLE, (double)time_ms(t), SCRIPT_STORE_INTEGRAL);
}

int32_t DateObj_GetField(const DateTime *t, int utc, int32_t code)
{
    // The offset belongs to the instant, not to the calendar fields, so it is answered before any
    // splitting. Asked for in UTC it is 0.
    if (code == DATE_FIELD_ZONE_OFFSET)
        return utc ? 0 : Date_TimeZoneBiasAt(time_ms(t));
    DateFields f;
    fields_of(t, utc, &f);
    switch (code) {
    case DATE_FIELD_YEAR: return f.year;
    case DATE_FIELD_MONTH: return f.month;
    case DATE_FIELD_DAY: return f.day;
    case DATE_FIELD_HOURS: return f.hour;
    case DATE_FIELD_MINUTES: return f.minute;
    case DATE_FIELD_SECONDS: return f.second;
    case DATE_FIELD_MILLISECONDS: return f.millisecond;
    case DATE_FIELD_WEEKDAY: return f.weekday;
    // A plain subtraction, not a remainder: years after the base's century give 100 or more, and
    // years before the base come out negative.
    case DATE_FIELD_SHORT_YEAR: return f.year - DATE_OBJ_CENTURY_BASE;
    default: return 0;
    }
}

// Builds a time from seven slots running from year to millisecond. The numbers fill consecutive
// slots starting at the one `code` names, and `base` supplies the others. For setHours(25, 30) the
// hour and minute slots become 25 and 30, while date, second and millisecond stay as they were.
// `base` must be in the same frame, local or UTC, as `utc` says. Returns 0 for an invalid time,
// leaving `out` unwritten.
int DateObj_MakeTime(const ScriptValue *numbers, int32_t count, int32_t code, const DateFields *base,
                     int utc, ScriptRealmHandle, DateTime *out)
{
    // The short year is an alternative reading of the year slot, so it starts at slot 0. The other
    // codes are used directly as slot indexes, and one that falls outside the slots is refused.
    int32_t first = code == DATE_FIELD_SHORT_YEAR ? 0 : code;
    if (first < 0 || first >= DATE_OBJ_SLOTS || count < 0)
        return 0;
    // The order here must match the DATE_FIELD_ codes, since `first` is such a code used as an
    // index.
    const int32_t base_slots[DATE_OBJ_SLOTS] = {base->year,   base->month,  base->day,        base->hour,
                                                base->minute, base->second, base->millisecond};
    double slot[DATE_OBJ_SLOTS];
    for (int32_t i = 0; i < DATE_OBJ_SLOTS; i++) {
        // Numbers that would run past the last slot are ignored, because the index stops at
        // DATE_OBJ_SLOTS.
        double v = i >= first && i < first + count ? number_of(&numbers[i - first]) : base_slots[i];
        // One NaN or infinity in a supplied slot spoils the whole time. This also keeps the floor
        // and remainder arithmetic below on finite values.
        if (!std::isfinite(v))
            return 0;
        slot[i] = std::trunc(v) + 0.0;  // ToInteger, -0 made +0
    }
    // Tested after truncation, so 99.9 is treated as 99. Years outside the range, negative ones
    // included, are taken literally.
    if (code == DATE_FIELD_SHORT_YEAR && slot[0] >= 0 && slot[0] <= (double)DATE_OBJ_CENTURY_YEARS)
        slot[0] += (double)DATE_OBJ_CENTURY_BASE;
    // The months carry into the year; the first of that month is a day
    // number, to which the day slot adds (day 0 is the month before's last).
    double year = slot[0] + std::floor(slot[1] / MONTHS);
    // Floor rather than truncation keeps the month in 0 to 11 for negative input. Month -1 of 2024
    // gives a carry of -1, so year 2023 and month 11; month 14 gives a carry of 1 and month 2.
    double month = slot[1] - std::floor(slot[1] / MONTHS) * MONTHS;
    // Must precede the casts below, as converting a double that does not fit an int32_t is
    // undefined.
    if (!(std::fabs(year) <= (double)DATE_OBJ_MAX_YEAR))
        return 0;
    DateFields first_of_month{};
    first_of_month.year = (int32_t)year;
    first_of_month.month = (int32_t)month;
    first_of_month.day = 1;
    DateTime start;
    if (!Date_FromFields(&first_of_month, &start))
        return 0;
    // The day slot counts from 1, hence the subtraction. It has no upper bound either: 31 February
    // 2023 is 1 February plus 30 days, which is 3 March.
    double day = (double)start.days + slot[2] - 1;
    // Time slots may exceed their usual ranges or be negative, as they are simply summed. An hour
    // slot of 25 adds 90000000 ms, which the final split turns into one day and one hour.
    double time = slot[3] * MS_PER_HOUR + slot[4] * MS_PER_MINUTE + slot[5] * MS_PER_SECOND + slot[6];
    double t = day * (double)MS_PER_DAY + time;
    if (!utc) {
        // Local to UTC: the offset is a day at most, so a time that far
        // beyond the limit is refused before it meets 64-bit arithmetic.
        if (!(std::fabs(t) <= DATE_OBJ_TIME_LIMIT + MS_PER_DAY))
            return 0;
        t = (double)Date_LocalToUtcMs((int64_t)t);
    }
    // The exact limit is applied after the conversion to UTC, so a local time just beyond it can
    // still be valid, and one just within it can be refused.
    return clip_time(t, out);
}

// An invalid date, or a format outside the table, gives the text "NaN". Null is returned when the
// text cannot be formatted within the buffer, and return_text reports it as out of memory.
ScriptString DateObj_ToText(int valid, const DateTime *t, int32_t format)
{
    if (!valid || format < 0 || format >= DATE_OBJ_FORMATS)
        return Script_NewString(NaNText, (int32_t)sizeof NaNText - LITERAL);
    DateFields f;
    // Only the UTC format shows UTC fields; every other one shows local time.
    fields_of(t, format == DATE_TEXT_UTC, &f);
    char zone[ZONE_TEXT_MAX];
    zone_text(t, zone);
    // The format with the zone written in: the offset's characters are no
    // directives.
    char pattern[DATE_OBJ_TEXT_MAX];
    int32_t n = 0;
    // Stopping ZONE_TEXT_MAX short of the end leaves room for a whole offset and the closing NUL,
    // even if %Z is the last thing copied.
    for (const char *p = Formats[format]; *p && n < DATE_OBJ_TEXT_MAX - ZONE_TEXT_MAX; p++) {
        if (p[0] == '%' && p[1] == 'Z') {
            for (const char *z = zone; *z; z++)
                pattern[n++] = *z;
            // Steps onto the Z, and the loop's own increment then passes it, so neither character
            // of the directive reaches the pattern.
            p++;
        } else {
            pattern[n++] = *p;
        }
    }
    pattern[n] = 0;
    char text[DATE_OBJ_TEXT_MAX];
    // The first call only measures. A length equal to the buffer size is refused too, as the NUL
    // would have no room, and the second call must agree with the measurement.
    size_t length = Date_Format(nullptr, 0, pattern, &f);
    if (length >= sizeof text || Date_Format(text, sizeof text, pattern, &f) != length)
        return nullptr;
    return Script_NewString(text, (int32_t)length);
}

// ---------------------------------------------------------------------------
// Objects

int DateObj_IsDate(ScriptEngine *engine, int32_t obj)
{
    // Object 0 means no object and is answered without asking the engine for a class.
    const ScriptClass *cls = obj ? Script_ObjectClass(engine, obj) : nullptr;
    return cls && cls->id == SCRIPT_CLASS_DATE;
}

// The return value says whether the object is a Date, not whether its time is valid. An invalid
// Date gives 1 with `out->valid` at 0, so callers must test both.
int DateObj_GetInternal(ScriptEngine *engine, int32_t obj, DateObjInternal *out)
{
    *out = DateObjInternal{};
    if (!DateObj_IsDate(engine, obj))
        return 0;
    ScriptValue v = Script_InternalValue(engine, obj);
    if (v.type == DATE_OBJ_TAG) {
        out->valid = 1;
        out->time = DateTime{v.integer, v.index};
    }
    return 1;
}

// Tells whether a value is one that set_internal could have stored: NaN for an invalid date, or a
// tagged day and millisecond pair within the limits.
int DateObj_CheckInternal(const ScriptValue *internal)
{
    if (internal->type == SCRIPT_NAN)
        return 1;
    // The millisecond part must already lie within one day. DateObj_InRange alone would carry an
    // excess into the day count and accept a pair that is not in normal form.
    if (internal->type != DATE_OBJ_TAG || internal->index < 0 || internal->index >= MS_PER_DAY)
        return 0;
    DateTime t{internal->integer, internal->index};
    return DateObj_InRange(&t);
}

const char *DateObj_ClassName(ScriptEngine *, int32_t) { return DateName; }

int DateObj_DefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase)
{
    // With no hint a Date prefers its string form, so `date + 1` joins text instead of adding
    // milliseconds. An explicit hint is passed through.
    return Script_DefaultToPrimitive(ctx, obj, hint == SCRIPT_HINT_NONE ? SCRIPT_HINT_STRING : hint, phase);
}

int32_t DateObj_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = Script_NewObjectFrom(ctx, holder, generation);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &DateObjClass);
    // The prototype is itself a Date with an invalid time, so Date.prototype.getTime() returns NaN
    // rather than throwing.
    set_internal(engine, obj, 0, nullptr);
    if (!Script_DefineMethods(ctx, obj, holder, DateObjMethods, DateObjMethodCount)) {
        // With the methods incomplete the new object is given up here, since the caller receives 0
        // and has no handle to release.
        Script_RefObject(engine, obj, -1);
        return 0;
    }
    return obj;
}

void DateObj_InstallStatics(ScriptContextHandle ctx, int32_t constructor, int32_t holder)
{
    Script_DefineMethods(ctx, constructor, holder, DateObjStatics, DateObjStaticCount);
}

// ---------------------------------------------------------------------------
// Natives

void DateObj_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    DateTime t{0, 0};
    // Called as a function: the time now as text; the arguments are not
    // looked at.
    if (frame_kind(ctx) != SCRIPT_FRAME_CONSTRUCT) {
        Script_CurrentTime(&engine->clock, &t);
        return_text(ctx, 1, &t, DATE_TEXT_FULL);
        return;
    }
    int32_t count = argument_count(stack);
    int valid = 1;
    if (count == 0) {
        Script_CurrentTime(&engine->clock, &t);
    } else if (count == 1) {
        // The lone argument is reduced to a primitive first, because a string is parsed as a date
        // while anything else is taken as a time value.
        if (!Script_ArgIsPrimitive(ctx, stack, 0, SCRIPT_HINT_NONE))
            return;
        ScriptValue arg;
        Script_ArgCopy(stack, 0, &arg);
        if (Script_IsString(arg)) {
            // The string's bytes are read before anything can allocate.
            valid = Date_Parse(Script_StringBytes(arg.string), (size_t)Script_StringLength(arg.string),
                               DATE_PARSE_YEAR_1900, &t) &&
                    DateObj_InRange(&t);
        } else {
            valid = DateObj_FromNumber(&arg, realm_of(ctx), &t);
        }
    } else {
        ScriptValue numbers[DATE_OBJ_SLOTS];
        int32_t n = number_arguments(ctx, stack, numbers);
        if (n < 0)
            return;
        DateFields base = epoch_base();
        // Two or more arguments are calendar fields in local time, starting at the year, with the
        // short-year rule applied. Fields left out come from the base, so (2024, 1) is midnight on
        // 1 February 2024.
        valid = DateObj_MakeTime(numbers, n, DATE_FIELD_SHORT_YEAR, &base, 0, realm_of(ctx), &t);
    }
    int32_t prototype = Script_BuiltinPrototype(ctx, callee_holder(ctx, callee), DateName,
                                                (int32_t)sizeof DateName - LITERAL, DATE_OBJ_PROTO_SLOT);
    Script_SetClass(engine, self, &DateObjClass);
    // When no prototype is found the object keeps the one it already has.
    if (prototype)
        Script_SetPrototype(engine, self, prototype);
    set_internal(engine, self, valid, &t);
    Script_ReturnObject(ctx, self);
}

// Uses the same parse flag and range check as the constructor's string case, so Date.parse(s) and
// new Date(s) agree on what is valid. Text that does not parse, or parses out of range, gives NaN.
void DateObj_Parse(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString s = Script_ArgString(ctx, stack, 0);
    if (!s)
        return;
    DateTime t;
    int valid = Date_Parse(Script_StringBytes(s), (size_t)Script_StringLength(s), DATE_PARSE_YEAR_1900, &t) &&
                DateObj_InRange(&t);
    return_time(ctx, valid, &t);
}

// The constructor's field computation with the slots read as UTC; it returns the time as a number
// and creates no object.
void DateObj_UTC(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue numbers[DATE_OBJ_SLOTS];
    int32_t n = number_arguments(ctx, stack, numbers);
    if (n < 0)
        return;
    DateFields base = epoch_base();
    DateTime t;
    int valid = DateObj_MakeTime(numbers, n, DATE_FIELD_SHORT_YEAR, &base, 1, realm_of(ctx), &t);
    return_time(ctx, valid, &t);
}

void DateObj_SetTime(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    // The receiver is checked before the argument is converted, so a wrong `self` throws without
    // first running the argument's conversion code.
    if (!check_date(ctx, self))
        return;
    ScriptValue number;
    if (!Script_ArgNumber(ctx, stack, 0, &number))
        return;
    DateTime t{0, 0};
    int valid = DateObj_FromNumber(&number, realm_of(ctx), &t);
    // An invalid time is stored as well, so setTime(NaN) discards the old value and returns NaN.
    set_internal(engine_of(ctx), self, valid, &t);
    return_time(ctx, valid, &t);
}

void DateObj_ToStringCommon(ScriptContextHandle ctx, int32_t self, int32_t format)
{
    DateObjInternal date;
    if (!DateObj_GetInternal(engine_of(ctx), self, &date)) {
        Script_ThrowInappropriate(ctx, self);
        return;
    }
    return_text(ctx, date.valid, &date.time, format);
}

void DateObj_GetterCommon(ScriptContextHandle ctx, int32_t self, int utc, int32_t code)
{
    DateObjInternal date;
    if (!DateObj_GetInternal(engine_of(ctx), self, &date)) {
        Script_ThrowInappropriate(ctx, self);
        return;
    }
    if (!date.valid) {
        return_nan(ctx);
        return;
    }
    // Handled apart from the other fields because a millisecond count does not fit the int32_t
    // that DateObj_GetField returns.
    if (code == DATE_FIELD_TIME_VALUE) {
        return_time(ctx, 1, &date.time);
        return;
    }
    ScriptValue v = Script_Int(DateObj_GetField(&date.time, utc, code));
    return_value(ctx, &v);
}

// `obj` must already be known to be a Date, as the result of DateObj_GetInternal is not examined.
// The new state is stored whether or not it is valid, and `out` receives the new time or NaN.
void DateObj_SetFields(ScriptEngine *engine, int32_t obj, const ScriptValue *numbers, int32_t count, int utc,
                       int32_t code, ScriptRealmHandle realm, ScriptValue *out)
{
    DateObjInternal date;
    DateObj_GetInternal(engine, obj, &date);
    DateTime t{0, 0};
    // An invalid date has no fields to keep, so only a year setter can revive it:
    // setFullYear(2020) then gives local midnight on 1 January 2020, while setMonth(3) leaves it
    // NaN. A setter called without arguments makes the date invalid.
    int valid = count > 0 && (date.valid || code == DATE_FIELD_YEAR || code == DATE_FIELD_SHORT_YEAR);
    if (valid) {
        DateFields base = epoch_base();
        // The current fields are split in the frame the setter works in, so the slots it does not
        // set are rebuilt unchanged in that same frame.
        if (date.valid)
            fields_of(&date.time, utc, &base);
        valid = DateObj_MakeTime(numbers, count, code, &base, utc, realm, &t);
    }
    set_internal(engine, obj, valid, &t);
    if (valid) {
        Script_TimeValue(out, &t, realm);
    } else {
        *out = Script_Undefined();
        out->type = SCRIPT_NAN;
    }
}

void DateObj_SetterCommon(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int utc, int32_t code)
{
    if (!check_date(ctx, self))
        return;
    ScriptValue numbers[DATE_OBJ_SLOTS];
    // The date's fields are read later, in DateObj_SetFields, so a change to this same date made
    // while an argument converts is not overwritten with older values.
    int32_t n = number_arguments(ctx, stack, numbers);
    if (n < 0)
        return;
    ScriptValue result;
    DateObj_SetFields(engine_of(ctx), self, numbers, n, utc, code, realm_of(ctx), &result);
    return_value(ctx, &result);
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// A Date's internal value is only numbers, so there is nothing to release when the object goes.
void no_finalize(ScriptEngine *, int32_t) {}
const char *date_type(ScriptEngine *, int32_t) { return "object"; }

// A native's signature has no place for a format, so each format gets its own instantiation, whose
// address goes in the method table.
template <int32_t Format>
void to_text(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DateObj_ToStringCommon(ctx, self, Format);
}

template <int Utc, int32_t Code>
void getter(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DateObj_GetterCommon(ctx, self, Utc, Code);
}

// A setter reads as many arguments as it has slots to fill (its arity);
// the rest are neither converted nor used.
template <int Utc, int32_t Code, int32_t Reach>
void setter(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    // Trimming must come before the shared setter, which converts all the arguments it finds and
    // lets them run on into later slots. Without it, setFullYear(2020, 1, 2, 3) would also set the
    // hour to 3.
    if (argument_count(stack) > Reach && !Script_SetArgCount(stack, Reach)) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    DateObj_SetterCommon(ctx, self, stack, Utc, Code);
}

}  // namespace

// The initialisers are positional, so their order must follow the members of ScriptClass; a null
// entry still holds its place.
const ScriptClass DateObjClass = {
    SCRIPT_CLASS_DATE, DateObj_ClassName, date_type, Script_DefaultGet, Script_PutProperty,
    Script_DefaultIsReadOnly, Script_DefaultHasOwn, Script_DefaultDelete, DateObj_DefaultValue,
    nullptr, Script_DefaultEnumerate, no_finalize, nullptr, nullptr, nullptr, nullptr, nullptr,
    Script_DefaultApply, nullptr, nullptr, nullptr,
};

// `name` must be a string literal, since sizeof on a pointer would give the pointer's size.
// Natives with several template arguments are wrapped in parentheses in the rows, or the
// preprocessor would split them at the commas.
#define DATE_ROW(name, native, arity)                                                                \
    {Script_InstallMethod, name, (int32_t)sizeof name - LITERAL, SCRIPT_ATTR_HIDDEN, {name, native, arity, nullptr}}

const ScriptMethodRow DateObjStatics[] = {
    DATE_ROW("parse", DateObj_Parse, 1),
    DATE_ROW("UTC", DateObj_UTC, 7),
};
const int32_t DateObjStaticCount = (int32_t)(sizeof DateObjStatics / sizeof DateObjStatics[0]);

// For setters the last template argument and the row's arity are written separately and must be
// kept equal: one limits the arguments read, the other is the arity registered. toUTCString and
// toGMTString share one native, as do valueOf and getTime.
const ScriptMethodRow DateObjMethods[] = {
    DATE_ROW("toString", to_text<DATE_TEXT_FULL>, 0),
    DATE_ROW("toDateString", to_text<DATE_TEXT_DATE>, 0),
    DATE_ROW("toTimeString", to_text<DATE_TEXT_TIME>, 0),
    DATE_ROW("toLocaleString", to_text<DATE_TEXT_LOCALE>, 0),
    DATE_ROW("toLocaleDateString", to_text<DATE_TEXT_LOCALE_DATE>, 0),
    DATE_ROW("toLocaleTimeString", to_text<DATE_TEXT_LOCALE_TIME>, 0),
    DATE_ROW("toUTCString", to_text<DATE_TEXT_UTC>, 0),
    DATE_ROW("toGMTString", to_text<DATE_TEXT_UTC>, 0),
    DATE_ROW("valueOf", (getter<1, DATE_FIELD_TIME_VALUE>), 0),
    DATE_ROW("getTime", (getter<1, DATE_FIELD_TIME_VALUE>), 0),
    DATE_ROW("getYear", (getter<0, DATE_FIELD_SHORT_YEAR>), 0),
    DATE_ROW("getFullYear", (getter<0, DATE_FIELD_YEAR>), 0),
    DATE_ROW("getUTCFullYear", (getter<1, DATE_FIELD_YEAR>), 0),
    DATE_ROW("getMonth", (getter<0, DATE_FIELD_MONTH>), 0),
    DATE_ROW("getUTCMonth", (getter<1, DATE_FIELD_MONTH>), 0),
    DATE_ROW("getDate", (getter<0, DATE_FIELD_DAY>), 0),
    DATE_ROW("getUTCDate", (getter<1, DATE_FIELD_DAY>), 0),
    DATE_ROW("getDay", (getter<0, DATE_FIELD_WEEKDAY>), 0),
    DATE_ROW("getUTCDay", (getter<1, DATE_FIELD_WEEKDAY>), 0),
    DATE_ROW("getHours", (getter<0, DATE_FIELD_HOURS>), 0),
    DATE_ROW("getUTCHours", (getter<1, DATE_FIELD_HOURS>), 0),
    DATE_ROW("getMinutes", (getter<0, DATE_FIELD_MINUTES>), 0),
    DATE_ROW("getUTCMinutes", (getter<1, DATE_FIELD_MINUTES>), 0),
    DATE_ROW("getSeconds", (getter<0, DATE_FIELD_SECONDS>), 0),
    DATE_ROW("getUTCSeconds", (getter<1, DATE_FIELD_SECONDS>), 0),
    DATE_ROW("getMilliseconds", (getter<0, DATE_FIELD_MILLISECONDS>), 0),
    DATE_ROW("getUTCMilliseconds", (getter<1, DATE_FIELD_MILLISECONDS>), 0),
    DATE_ROW("getTimezoneOffset", (getter<0, DATE_FIELD_ZONE_OFFSET>), 0),
    DATE_ROW("setTime", DateObj_SetTime, 1),
    DATE_ROW("setYear", (setter<0, DATE_FIELD_SHORT_YEAR, 1>), 1),
    DATE_ROW("setFullYear", (setter<0, DATE_FIELD_YEAR, 3>), 3),
    DATE_ROW("setUTCFullYear", (setter<1, DATE_FIELD_YEAR, 3>), 3),
    DATE_ROW("setMonth", (setter<0, DATE_FIELD_MONTH, 2>), 2),
    DATE_ROW("setUTCMonth", (setter<1, DATE_FIELD_MONTH, 2>), 2),
    DATE_ROW("setDate", (setter<0, DATE_FIELD_DAY, 1>), 1),
    DATE_ROW("setUTCDate", (setter<1, DATE_FIELD_DAY, 1>), 1),
    DATE_ROW("setHours", (setter<0, DATE_FIELD_HOURS, 4>), 4),
    DATE_ROW("setUTCHours", (setter<1, DATE_FIELD_HOURS, 4>), 4),
    DATE_ROW("setMinutes", (setter<0, DATE_FIELD_MINUTES, 3>), 3),
    DATE_ROW("setUTCMinutes", (setter<1, DATE_FIELD_MINUTES, 3>), 3),
    DATE_ROW("setSeconds", (setter<0, DATE_FIELD_SECONDS, 2>), 2),
    DATE_ROW("setUTCSeconds", (setter<1, DATE_FIELD_SECONDS, 2>), 2),
    DATE_ROW("setMilliseconds", (setter<0, DATE_FIELD_MILLISECONDS, 1>), 1),
    DATE_ROW("setUTCMilliseconds", (setter<1, DATE_FIELD_MILLISECONDS, 1>), 1),
};
const int32_t DateObjMethodCount = (int32_t)(sizeof DateObjMethods / sizeof DateObjMethods[0]);

// Ties the pieces together: the row that installs the constructor under its name, then the hooks
// that add the static methods and build the prototype.
const ScriptConstructorRow DateObjConstructorRow = {
    {Script_InstallConstructorRow, DateName, (int32_t)sizeof DateName - LITERAL, SCRIPT_ATTR_HIDDEN,
     {DateName, DateObj_Construct, 7, nullptr}},
    DateObj_InstallStatics,
    DateObj_MakePrototype,
};
#undef DATE_ROW
