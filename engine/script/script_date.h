// script_date.h: Date objects: the constructor (also called as a
// function), Date.parse, Date.UTC and the methods of Date.prototype.
//
// A Date object (class id 3, "Date") keeps its time in its internal value:
// a valid date is {DATE_OBJ_TAG in the type word, day number since
// 1970-01-01 in `integer`, millisecond of the day in `index`}, an invalid
// one is NaN. Every time value that reaches an object is clipped: beyond
// DATE_OBJ_TIME_LIMIT milliseconds either side of the epoch the date is
// invalid, and day counts are taken in 64 bits before that check, so no
// value wraps into a wrong date that looks valid.
//
// Local time is UTC less the zone's bias in effect at each instant
// (daylight saving applied then), for the local fields, the local makers,
// getTimezoneOffset and the offset in the texts, so a local date reads
// back as it was set. Calendar work goes through engine/base/dates.h.
#pragma once

#include <cstdint>

#include "engine/base/dates.h"
#include "script.h"
#include "script_functions.h"

enum : int32_t {
    DATE_OBJ_TAG = 1023,                // type word of a valid date's internal value
    DATE_OBJ_MIN_DAY = -100000000,      // the first valid day (-8.64e15 ms)
    DATE_OBJ_MAX_DAY = 100000000,       // the last valid day, millisecond 0 only (8.64e15 ms)
    DATE_OBJ_PROTO_SLOT = 6,            // the realm's prototype slot of Date
    DATE_OBJ_SLOTS = 7,                 // year, month, day, hours, minutes, seconds, milliseconds
    DATE_OBJ_CENTURY_BASE = 1900,       // added to a year 0-99 under the year convention
    DATE_OBJ_CENTURY_YEARS = 99,        // the last year the convention moves
    // A year (after the months' carry) beyond this either side makes the
    // makers fail: far past the valid range, and inside a DateTime's days.
    DATE_OBJ_MAX_YEAR = 1000000,
    DATE_OBJ_TEXT_MAX = 128,            // bytes of the longest text any format gives
    DATE_OBJ_FORMATS = 7,
};

// Milliseconds either side of the epoch a valid date may lie.
constexpr double DATE_OBJ_TIME_LIMIT = 8.64e15;

// Field codes of the getters, setters and DateObj_MakeTime.
enum : int32_t {
    DATE_FIELD_YEAR = 0,
    DATE_FIELD_MONTH = 1,
    DATE_FIELD_DAY = 2,
    DATE_FIELD_HOURS = 3,
    DATE_FIELD_MINUTES = 4,
    DATE_FIELD_SECONDS = 5,
    DATE_FIELD_MILLISECONDS = 6,
    DATE_FIELD_WEEKDAY = 7,
    DATE_FIELD_TIME_VALUE = 8,
    DATE_FIELD_ZONE_OFFSET = 9,
    DATE_FIELD_SHORT_YEAR = 10,  // getter: year - 1900; makers: the year convention
};

// Text formats of DateObj_ToText.
enum : int32_t {
    DATE_TEXT_FULL = 0,         // toString
    DATE_TEXT_DATE = 1,         // toDateString
    DATE_TEXT_TIME = 2,         // toTimeString
    DATE_TEXT_LOCALE = 3,       // toLocaleString
    DATE_TEXT_LOCALE_DATE = 4,  // toLocaleDateString
    DATE_TEXT_LOCALE_TIME = 5,  // toLocaleTimeString
    DATE_TEXT_UTC = 6,          // toUTCString, toGMTString
};

// The decoded internal value of a Date object.
struct DateObjInternal {
    int32_t valid;  // 0: NaN
    DateTime time;  // UTC, normalised; zero when invalid
};

// ---------------------------------------------------------------------------
// Time values

// 1 when the time lies within DATE_OBJ_TIME_LIMIT of the epoch.
int DateObj_InRange(const DateTime *time);
// A number as a DateTime: 0 for NaN, the infinities and times beyond the
// limit, else 1 with the time value truncated toward zero (a fraction of a
// millisecond is dropped). A value of another type is converted with
// ToNumber first, and one that gives NaN (undefined) is the epoch.
int DateObj_FromNumber(const ScriptValue *value, ScriptRealmHandle realm, DateTime *out);
// The time value of a DateTime: an integer value when it fits 32 bits,
// else a double.
void Script_TimeValue(ScriptValue *out, const DateTime *time, ScriptRealmHandle realm);
// A field of the time by code (DATE_FIELD_YEAR ... _WEEKDAY, _ZONE_OFFSET,
// _SHORT_YEAR), from its UTC fields or its local ones.
int32_t DateObj_GetField(const DateTime *time, int utc, int32_t code);
// Builds a time from the seven slots year ... milliseconds: slot i takes
// numbers[i - first] when first <= i < first + count, else base's field
// (first is the code, 0 for DATE_FIELD_SHORT_YEAR, which also asks for the
// year convention). A slot that is NaN or infinite fails; slots are
// truncated toward zero, months carry into years, the day is added to the
// first of the month (0 is the last day of the month before), the time of
// day is summed in milliseconds. Local (utc 0): the slots are a local time,
// converted with the offset in effect then. 1 with the UTC time in *out
// when it is within the limit, else 0.
int DateObj_MakeTime(const ScriptValue *numbers, int32_t count, int32_t code, const DateFields *base,
                     int utc, ScriptRealmHandle realm, DateTime *out);
// The text of a date in a format (DATE_TEXT_*): "NaN" when invalid. A new
// string, or 0 when memory runs out.
ScriptString DateObj_ToText(int valid, const DateTime *time, int32_t format);

// ---------------------------------------------------------------------------
// Objects

// Reads a Date object's internal value -> 1, or 0 (*out invalid) when the
// object is no Date.
int DateObj_GetInternal(ScriptEngine *engine, int32_t obj, DateObjInternal *out);
// 1 when the object is of the Date class.
int DateObj_IsDate(ScriptEngine *engine, int32_t obj);
// Checks an internal value: NaN, or the tag with a day and millisecond
// inside the valid range -> 1 sound / 0.
int DateObj_CheckInternal(const ScriptValue *internal);

// The class, its name and its default-value operation (a request without
// hint is one for a string).
extern const ScriptClass DateObjClass;
const char *DateObj_ClassName(ScriptEngine *engine, int32_t obj);
int DateObj_DefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase);

// Date.prototype (an invalid date whose prototype is the realm's Object
// prototype, with the method rows) -> object with one host reference, or 0.
int32_t DateObj_MakePrototype(ScriptContextHandle ctx, int32_t holder, int32_t generation);
// Puts "parse" and "UTC" on the constructor.
void DateObj_InstallStatics(ScriptContextHandle ctx, int32_t constructor, int32_t holder);

// The natives.
void DateObj_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DateObj_Parse(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DateObj_UTC(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DateObj_SetTime(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DateObj_ToStringCommon(ScriptContextHandle ctx, int32_t self, int32_t format);
void DateObj_GetterCommon(ScriptContextHandle ctx, int32_t self, int utc, int32_t code);
void DateObj_SetterCommon(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int utc,
                          int32_t code);
// The setters' work once the arguments are numbers: the object's new
// internal value (valid or NaN) and its time value in *out.
void DateObj_SetFields(ScriptEngine *engine, int32_t obj, const ScriptValue *numbers, int32_t count,
                       int utc, int32_t code, ScriptRealmHandle realm, ScriptValue *out);

// The registry's rows.
extern const ScriptMethodRow DateObjStatics[];
extern const int32_t DateObjStaticCount;
extern const ScriptMethodRow DateObjMethods[];
extern const int32_t DateObjMethodCount;
extern const ScriptConstructorRow DateObjConstructorRow;
