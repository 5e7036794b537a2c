// dates.h: DateTime arithmetic, calendar fields, parsing and formatting.
//
// A DateTime is a UTC instant as whole days since 1970-01-01 plus the
// milliseconds of that day. DateFields is its calendar form in the
// proleptic Gregorian calendar with astronomical years (year 0 exists;
// 1 - year is the year before Christ). The current time and the local zone
// come from the host's clock (host_clock.h); nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

// A UTC instant. Normalised when 0 <= ms < 86400000; every operation here
// returns normalised values.
struct DateTime {
    int32_t days;  // days since 1970-01-01 (negative before)
    int32_t ms;    // milliseconds of that day, 0..86399999 when normalised
};

// The calendar form of a DateTime: nine signed 32-bit fields.
struct DateFields {
    int32_t year;         // astronomical year: 0 is 1 B.C., -1 is 2 B.C.
    int32_t month;        // 0-11
    int32_t day;          // 1-31
    int32_t weekday;      // 0-6, Sunday = 0 (ignored by Date_FromFields)
    int32_t day_of_year;  // 0-365, 0 = 1 January (ignored by Date_FromFields)
    int32_t hour;         // 0-23
    int32_t minute;       // 0-59
    int32_t second;       // 0-59
    int32_t millisecond;  // 0-999
};

enum : int32_t {
    DATE_MS_PER_DAY = 86400000,
    DATE_DAYS_2000 = 10957,  // 2000-01-01 as days since 1970-01-01
};

// Relations of Date_Compare.
enum : int {
    DATE_LESS = 0,           // a < b
    DATE_GREATER = 1,        // a > b
    DATE_LESS_EQUAL = 2,     // a <= b
    DATE_GREATER_EQUAL = 3,  // a >= b
    DATE_EQUAL = 4,          // a = b
};

// Mode bits of Date_Parse. Callers also pass bit 2 (HTTP headers and
// cookies use 6, web archives and document dates 2); it has no effect here.
enum : int {
    DATE_PARSE_YEAR_1900 = 1,  // a two-digit year is 1900 + year (script dates)
    DATE_PARSE_UTC = 4,        // a text without a zone is UTC, else local time
};

// Carries ms into days by floor division (negative ms borrow days).
void Date_Normalize(DateTime *datetime);
// Days of 1 January of the year since 1970-01-01 (negative before 1970).
int64_t Date_YearStart(int32_t year);

// The UTC calendar fields of a time (normalised first).
void Date_ToFields(const DateTime *datetime, DateFields *fields);
// The calendar fields of the local time: the zone's offset in effect at
// that instant (daylight saving applied) is taken off; UTC when the host
// cannot give the offset.
void Date_ToLocalFields(const DateTime *datetime, DateFields *fields);
// The time of the fields (weekday and day of year are ignored). Fields out
// of range carry into the next larger one by floor division: month 12 is
// January of the next year, day 0 the last day of the month before, hour
// -1 the last hour of the day before. Returns 1, or 0 (out untouched) when
// the time lies beyond the days a DateTime can hold.
int Date_FromFields(const DateFields *fields, DateTime *out);

// Adds a signed number of seconds and normalises.
void Date_AddSeconds(DateTime *datetime, int32_t seconds);
// The current UTC time from the host's clock. Returns 1, or 0 with a
// zeroed value when the clock cannot be read.
int Date_Now(DateTime *out);
// 1 when a relation b holds (DATE_LESS ... DATE_EQUAL), else 0; any other
// relation gives 0. Both values must be normalised.
int Date_Compare(const DateTime *a, const DateTime *b, int relation);
// a - b in whole seconds, truncated toward zero.
int64_t Date_DiffSeconds(const DateTime *a, const DateTime *b);
// The local zone's bias in effect now, in minutes (UTC = local + bias;
// daylight saving applied when in effect now); 0 when unknown.
int32_t Date_TimeZoneBias();
// The local zone's bias in effect at a UTC instant (milliseconds since
// 1970-01-01), in minutes, daylight saving applied when in effect then; 0
// when unknown.
int32_t Date_TimeZoneBiasAt(int64_t utc_ms);
// The UTC instant of a local wall-clock time given in milliseconds as if it
// were UTC, with the offset in effect at that instant (local_to_utc's rule
// for times skipped or repeated by a change of offset).
int64_t Date_LocalToUtcMs(int64_t local_ms);

// Reads a date in any of the forms of HTTP (RFC 9110's three), cookies,
// mail, ISO 8601, asctime and script code. mode: DATE_PARSE_* bits. Returns
// 1 with the time in *out, or 0 with *out untouched when the text cannot be
// read (missing year, month or day, a field given twice, an unknown word,
// a compact time of the wrong length, a stray byte, a date out of range).
[[nodiscard]] int Date_Parse(const char *text, size_t length, int mode, DateTime *out);

// strftime-like formatting of fields by a NUL-terminated format: %a %A %b
// %B %d %E %F %H %I %j %m %M %p %S %w %y %Y %z %Z %%, each optionally as
// %#x (no zero fill). With a null destination nothing is written and the
// length is returned. Else returns the length written when it and a NUL
// fit in size bytes; otherwise 0 (what fitted is kept, NUL-terminated).
size_t Date_Format(char *destination, size_t size, const char *format,
                   const DateFields *fields);
