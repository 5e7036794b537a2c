// dates_test.cpp: calendar arithmetic, parsing, formatting and the local zone.
//
// Oracles: Howard Hinnant's days_from_civil / civil_from_days for the
// calendar, Python's email.utils and datetime.fromisoformat (through the
// fixture tests/data/dates/parse_cases.txt and its generator) for the
// parser, C strftime for the formatter and localtime_r / mktime for the
// local zone.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "engine/base/dates.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from 1 March, so January and February belong to the year before. That
    // puts the leap day at the very end of a year, where it cannot shift the offset of any other
    // month.
    y -= m <= 2;
    // Rounds down to a 400-year era for negative years too: y = -1 gives -400 / 400 = -1, where
    // plain division would give 0 and make yoe negative.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March. (153 * n + 2) / 5 reproduces the run of 31 and 30 day months: March
    // gives 0, April 155 / 5 = 31, and January, as month 10, 306.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, working in the same March-based years and 400-year eras. The tests
// use it as the reference for Date_ToFields, so it must not call the engine.
void civil_from_days(int64_t z, int64_t *y, int64_t *m, int64_t *d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For 2000-02-29 (z = 11016) doe is 146096,
    // the last day of an era: (146096 - 100 + 4 - 1) / 365 = 399. Without the final term it would
    // be 146000 / 365 = 400, a year too many.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula of days_from_civil. Continuing with 2000-02-29, doy is 365 and mp
    // is 1827 / 153 = 11, which gives day 365 - 337 + 1 = 29 and month 11 - 9 = 2; the year then
    // gets its 1 back.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Widened before multiplying, as 25 days of milliseconds already exceed 32 bits.
int64_t ms_of(const DateTime &t) { return (int64_t)t.days * 86400000 + t.ms; }

// Splits milliseconds into a day and a time of day that is never negative. The days must fit 32
// bits, since the cast does not check.
DateTime time_of(int64_t ms)
{
    // Rounds down for times before 1970: -1 gives -(86400000 / 86400000) = -1, which leaves ms =
    // 86399999, the last millisecond of 1969-12-31.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    return DateTime{(int32_t)days, (int32_t)(ms - days * 86400000)};
}

// UTC milliseconds of a calendar time (month 1-12).
int64_t utc(int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0)
{
    return days_from_civil(y, m, d) * 86400000 + ((hh * 60 + mm) * 60 + ss) * 1000LL + ms;
}

// Runs Date_Parse over a whole C string and returns its result. In the mode, bit 1 puts two-digit
// years in the 1900s and bit 4 reads text without a zone as UTC instead of local time, so 6 is a
// UTC mode.
int parse(const char *text, int mode, int64_t *ms_out)
{
    // Preset so that t holds a defined value even if the parser refuses the text; *ms_out means
    // something only when the result is 1.
    DateTime t{123, 456};
    int ok = Date_Parse(text, strlen(text), mode, &t);
    *ms_out = ms_of(t);
    return ok;
}

// Formats into a buffer that must hold the text and its terminator. Date_Format returns 0 when the
// text does not fit, so an overlong format comes back as an empty string.
std::string format(const char *fmt, const DateFields &f)
{
    char buffer[256];
    size_t n = Date_Format(buffer, sizeof buffer, fmt, &f);
    // Each use also checks that a measuring call with no buffer reports the same length as the
    // real one.
    EXPECT_EQ(n, Date_Format(nullptr, 0, fmt, &f)) << fmt;
    return std::string(buffer, n);
}

DateFields fields_of(int64_t ms)
{
    DateTime t = time_of(ms);
    DateFields f;
    Date_ToFields(&t, &f);
    return f;
}

// The C library's view of an instant in the current zone. The division drops milliseconds toward
// zero, which is a correct floor only from 1970 on; the tests here stay in that range.
struct tm local_tm(int64_t ms)
{
    time_t t = (time_t)(ms / 1000);
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

class DatesTest : public EngineTest {};

// ---------------------------------------------------------------------------
// Calendar arithmetic

TEST_F(DatesTest, FieldsRoundTripEveryDayFromMinus1000To3000)
{
    // Runs to 3001 because the start of that year is the exclusive end of the day loop below.
    for (int32_t y = -1000; y <= 3001; y++)
        ASSERT_EQ(days_from_civil(y, 1, 1), Date_YearStart(y)) << y;
    int64_t first = days_from_civil(-1000, 1, 1), end = days_from_civil(3001, 1, 1);
    for (int64_t d = first; d < end; d++) {
        int64_t y, m, day;
        civil_from_days(d, &y, &m, &day);
        // Gives each day its own time, 7.919 s later than the day before and wrapping at midnight.
        // The second modulo keeps it positive: day -1 gives 86392081 ms, or 23:59:52.081.
        int32_t ms = (int32_t)((d * 7919 % 86400000 + 86400000) % 86400000);
        DateTime t{(int32_t)d, ms}, back{0, 0};
        DateFields f;
        Date_ToFields(&t, &f);
        // Day 0 was a Thursday, which is 4 when Sunday is 0. The added 7 keeps days before 1970 in
        // range: day -1 gives 3, Wednesday.
        int weekday = (int)(((d + 4) % 7 + 7) % 7);
        int64_t yday = d - days_from_civil(y, 1, 1);
        // DateFields counts months from 0 and the oracle from 1, hence m - 1. The day of the year
        // also starts at 0, on 1 January.
        bool same = f.year == y && f.month == m - 1 && f.day == day && f.weekday == weekday &&
                    f.day_of_year == yday && f.hour == ms / 3600000 &&
                    f.minute == ms / 60000 % 60 && f.second == ms / 1000 % 60 &&
                    f.millisecond == ms % 1000;
        ASSERT_TRUE(same) << "day " << d << ": " << f.year << "-" << f.month + 1 << "-" << f.day
                          << " weekday " << f.weekday << " yday " << f.day_of_year;
        ASSERT_EQ(1, Date_FromFields(&f, &back));
        ASSERT_TRUE(back.days == t.days && back.ms == t.ms) << "day " << d;
    }
}

TEST_F(DatesTest, FieldsOfKnownDays)
{
    // Months count from 0 here, so {2000, 1, 29} is 29 February. The last two rows pass a time of
    // day outside one day: two days plus 1 ms from day 0 must come out as 3 January, 00:00:00.001.
    struct Case { DateTime t; int y, m, d, wd, hh, mm, ss, ms; } cases[] = {
        {{0, 0}, 1970, 0, 1, 4, 0, 0, 0, 0},
        {{-1, 86399999}, 1969, 11, 31, 3, 23, 59, 59, 999},
        {{11016, 0}, 2000, 1, 29, 2, 0, 0, 0, 0},
        {{0, -1}, 1969, 11, 31, 3, 23, 59, 59, 999},     // normalised first
        {{0, 86400000 * 2 + 1}, 1970, 0, 3, 6, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        DateFields f;
        Date_ToFields(&c.t, &f);
        EXPECT_EQ(c.y, f.year);
        EXPECT_EQ(c.m, f.month);
        EXPECT_EQ(c.d, f.day);
        EXPECT_EQ(c.wd, f.weekday);
        EXPECT_EQ(c.hh, f.hour);
        EXPECT_EQ(c.mm, f.minute);
        EXPECT_EQ(c.ss, f.second);
        EXPECT_EQ(c.ms, f.millisecond);
    }
}

TEST_F(DatesTest, FieldsAtTheEndsOfTheRange)
{
    // The extreme days fall in years near plus and minus 5.88 million, so the calendar steps need
    // more than 32 bits or a careful order on the way.
    for (int32_t d : {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX - 1, INT32_MAX}) {
        // The last millisecond of the day makes the round trip strict: at INT32_MAX any carry into
        // the next day would leave the range.
        DateTime t{d, 86399999}, back{0, 0};
        DateFields f;
        Date_ToFields(&t, &f);
        int64_t y, m, day;
        civil_from_days(d, &y, &m, &day);
        EXPECT_TRUE(f.year == y && f.month == m - 1 && f.day == day) << d;
        ASSERT_EQ(1, Date_FromFields(&f, &back));
        EXPECT_TRUE(back.days == d && back.ms == 86399999) << d;
    }
}

TEST_F(DatesTest, FromFieldsCarriesOutOfRangeFields)
{
    // The initialisers run year, month from 0, day, weekday, day of year, hour, minute, second,
    // millisecond. Month 13 of 2008 is therefore February 2009, and day 0 of February is 31
    // January. In the row with -48 hours, 2880 minutes add 48 hours back, and -86400 s and
    // 86400000 ms cancel, so the date stays put.
    struct Case { DateFields f; int64_t expected; } cases[] = {
        {{2008, 13, 1, 0, 0, 0, 0, 0, 0}, utc(2009, 2, 1)},
        {{2008, -1, 1, 0, 0, 0, 0, 0, 0}, utc(2007, 12, 1)},
        {{2008, -13, 1, 0, 0, 0, 0, 0, 0}, utc(2006, 12, 1)},
        {{2008, 0, 1, 0, 0, 25, 0, 0, 0}, utc(2008, 1, 2, 1)},
        {{2008, 0, 1, 0, 0, 0, -1, 0, 0}, utc(2007, 12, 31, 23, 59)},
        {{2008, 1, 0, 0, 0, 0, 0, 0, 0}, utc(2008, 1, 31)},
        {{2008, 1, 30, 0, 0, 0, 0, 0, 0}, utc(2008, 3, 1)},
        {{2008, 0, 1, 6, 200, 0, 0, 0, 0}, utc(2008, 1, 1)},  // weekday and day of year ignored
        {{2008, 0, 1, 0, 0, 23, 59, 59, 1000}, utc(2008, 1, 2)},
        {{2008, 0, 1, 0, 0, -48, 2880, -86400, 86400000}, utc(2008, 1, 1)},
        {{2008, 0, 1, 0, 0, 0, 0, 0, -1}, utc(2007, 12, 31, 23, 59, 59, 999)},
        {{INT32_MAX, 11, INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, -1},
        {{INT32_MIN, 0, 1, 0, 0, 0, 0, 0, 0}, -1},
    };
    for (const Case &c : cases) {
        // A recognisable value, to show that a refused conversion leaves its output alone.
        DateTime t{7, 7};
        if (c.expected == -1) {  // beyond the days a DateTime holds
            EXPECT_EQ(0, Date_FromFields(&c.f, &t)) << c.f.year;
            EXPECT_TRUE(t.days == 7 && t.ms == 7);
            continue;
        }
        ASSERT_EQ(1, Date_FromFields(&c.f, &t));
        EXPECT_EQ(c.expected, ms_of(t)) << c.f.year << " " << c.f.month << " " << c.f.day;
        // However the fields carried, the result must come out normalised, with negative
        // remainders borrowed from the day.
        EXPECT_TRUE(t.ms >= 0 && t.ms < 86400000);
    }
}

TEST_F(DatesTest, NormalizeAddCompareAndDiff)
{
    DateTime t{10, -1};
    Date_Normalize(&t);
    EXPECT_TRUE(t.days == 9 && t.ms == 86399999);
    t = {10, 86400000 * 3 + 5};
    Date_Normalize(&t);
    EXPECT_TRUE(t.days == 13 && t.ms == 5);
    t = {0, 500};
    Date_AddSeconds(&t, -1);
    EXPECT_TRUE(t.days == -1 && t.ms == 86399500);
    // t stands at -500 ms here, and the step is about 24855 days. In milliseconds it exceeds 32
    // bits, so the seconds have to be widened or split into days first.
    Date_AddSeconds(&t, INT32_MAX);
    EXPECT_EQ(-1000 + 500 + INT32_MAX * 1000LL, ms_of(t));

    // In the first rows the later day has the smaller ms, so comparing ms before days would fail.
    // The last two pass codes outside the known relations with equal operands: 0 is required
    // although EQUAL, LESS_EQUAL and GREATER_EQUAL would hold.
    struct Case { DateTime a, b; int relation, holds; } cases[] = {
        {{1, 0}, {0, 86399999}, DATE_GREATER, 1}, {{1, 0}, {0, 86399999}, DATE_LESS, 0},
        {{0, 5}, {0, 6}, DATE_LESS, 1},           {{0, 5}, {0, 5}, DATE_LESS, 0},
        {{0, 5}, {0, 5}, DATE_LESS_EQUAL, 1},     {{0, 5}, {0, 5}, DATE_GREATER_EQUAL, 1},
        {{0, 6}, {0, 5}, DATE_LESS_EQUAL, 0},     {{0, 4}, {0, 5}, DATE_GREATER_EQUAL, 0},
        {{0, 5}, {0, 5}, DATE_EQUAL, 1},          {{1, 5}, {0, 5}, DATE_EQUAL, 0},
        {{0, 5}, {0, 5}, 5, 0},                   {{0, 5}, {0, 5}, -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.holds, Date_Compare(&c.a, &c.b, c.relation)) << c.relation;

    // The times are 1.5 s apart. Both directions must drop the fraction toward zero, giving 1 and
    // -1; rounding down would give -2 for the second.
    DateTime early{100, 1000}, late{100, 2500};
    EXPECT_EQ(1, Date_DiffSeconds(&late, &early));
    EXPECT_EQ(-1, Date_DiffSeconds(&early, &late));
    DateTime next{101, 0}, before{100, 500};  // 86399.5 s apart
    EXPECT_EQ(86399, Date_DiffSeconds(&next, &before));
    EXPECT_EQ(-86399, Date_DiffSeconds(&before, &next));
    // The widest possible gap, 4294967295 days, needs 64 bits both for the day difference and for
    // the seconds.
    DateTime far{INT32_MAX, 0}, near{INT32_MIN, 0};
    EXPECT_EQ(((int64_t)INT32_MAX - INT32_MIN) * 86400, Date_DiffSeconds(&far, &near));
}

// ---------------------------------------------------------------------------
// Parsing

TEST_F(DatesTest, ParseAgreesWithPython)
{
    // Each case line holds the expected UTC milliseconds, a tab and the text. Only the first tab
    // separates, so the text may contain tabs of its own.
    std::ifstream in(TestPaths_Source() + "/tests/data/dates/parse_cases.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab = line.find('\t');
        ASSERT_NE(std::string::npos, tab);
        int64_t expected = std::stoll(line.substr(0, tab)), got;
        std::string text = line.substr(tab + 1);
        EXPECT_EQ(1, parse(text.c_str(), 6, &got)) << text;
        EXPECT_EQ(expected, got) << text;
        cases++;
    }
    // Keeps an emptied or cut-off fixture from passing with hardly any cases run.
    EXPECT_GT(cases, 30);
}

TEST_F(DatesTest, ParseOtherForms)
{
    // Rows with two-digit years depend on the clock. In 2008 the window is 1928 to 2027, so 08 and
    // 05 become 2008 and 2005 in mode 6.
    TestHost_SetUtcMs(utc(2008, 6, 1));
    // An expected -1 means the text must be refused. Some rows fix less obvious rules: a wrong
    // weekday is ignored (7 February 2008 was a Thursday), a fraction after minutes is part of a
    // minute (30.25 is 30 min 15 s), the ambiguous prefixes MA and JU mean May and July, and 44 BC
    // is year -43 because 1 BC is year 0.
    struct Case { const char *text; int mode; int64_t expected; } cases[] = {
        {"Tue Feb 07 2008 10:00:00 GMT-0500 (EST)", 6, utc(2008, 2, 7, 15)},
        {"Thu Feb 07 2008 10:00:00 GMT+0100", 6, utc(2008, 2, 7, 9)},
        {"Thu, 01 Dec 1994 16:00:00 UTC +0100", 6, utc(1994, 12, 1, 15)},  // numeric zone wins
        {"Thu, 01 Dec 1994 16:00:00 JST", 6, utc(1994, 12, 1, 7)},
        {"2/7/2008 10:00 PM", 6, utc(2008, 2, 7, 22)},
        {"12/25/08 12:00 AM", 6, utc(2008, 12, 25, 0)},
        {"12/25/08 12:30 a.m.", 6, utc(2008, 12, 25, 0, 30)},
        {"3 jun 2008 12:00 p.m.", 6, utc(2008, 6, 3, 12)},
        {"3 jun 2008 1:05 PM", 6, utc(2008, 6, 3, 13, 5)},
        {"Dec 25, 2008", 6, utc(2008, 12, 25)},
        {"December 25, 2008 11:13:00", 6, utc(2008, 12, 25, 11, 13)},
        {"2008/12/25 3:04:05.678", 6, utc(2008, 12, 25, 3, 4, 5, 678)},
        {"Dec 1 16:00 1994", 6, utc(1994, 12, 1, 16)},
        {"1994-Dec-01", 6, utc(1994, 12, 1)},
        {"Sunday, 06-Nov-08 08:49:37 GMT", 6, utc(2008, 11, 6, 8, 49, 37)},
        {"20080207T1030.5Z", 6, utc(2008, 2, 7, 10, 30, 30)},
        {"20080207 103015", 6, utc(2008, 2, 7, 10, 30, 15)},
        {"2008-02-07 14:30.25", 6, utc(2008, 2, 7, 14, 30, 15)},
        {"2008-02-07 10:", 6, utc(2008, 2, 7, 10)},
        {"Thu, 01 Dec 1994 16:00:00 GMT (comment (nested) here)", 6, utc(1994, 12, 1, 16)},
        {"Thu, 01 Dec 1994 (unclosed comment 16:00", 6, utc(1994, 12, 1)},
        {"1 Jan 44 BC", 6, utc(-43, 1, 1)},
        {"1 Jan 1 B.C.", 6, utc(0, 1, 1)},
        {"Jan 1 5 A.D.", 6, utc(5, 1, 1)},
        {"MA 3 2008", 6, utc(2008, 5, 3)},
        {"JU 3 2008", 6, utc(2008, 7, 3)},
        {"SEPT 3 2008", 6, utc(2008, 9, 3)},
        {"Mon Tues 3 Ap 2008", 6, utc(2008, 4, 3)},
        {"3 Feb 2008 Z", 6, -1},   // 'Z' needs a time
        {"1 Jan 94", 1, utc(1994, 1, 1)},
        {"1 Jan 05", 1, utc(1905, 1, 1)},
        {"1 Jan 05", 6, utc(2005, 1, 1)},
        {"1 Jan 0094", 6, utc(1994, 1, 1)},   // a year below 100 by value
        // Years of six and seven digits, as the cookie file writes them, are
        // years; only eight digits with a month and day in range are yyyymmdd.
        {"14 Nov 123456 22:13:20 GMT", 6, utc(123456, 11, 14, 22, 13, 20)},
        {"14 Nov 1234567 22:13:20 GMT", 6, utc(1234567, 11, 14, 22, 13, 20)},
        {"20231114", 6, utc(2023, 11, 14)},
        {"14 Nov 20231399", 6, -1},
    };
    for (const Case &c : cases) {
        int64_t got;
        int ok = parse(c.text, c.mode, &got);
        if (c.expected == -1) {
            EXPECT_EQ(0, ok) << c.text;
            continue;
        }
        EXPECT_EQ(1, ok) << c.text;
        EXPECT_EQ(c.expected, got) << c.text;
    }
}

TEST_F(DatesTest, ParseRefusesUnreadableTexts)
{
    // Near misses of accepted forms, refused as a whole instead of being read up to the first
    // problem. The huge numbers at the end also demand that digits and offsets are checked before
    // they can wrap into a plausible date.
    const char *refused[] = {
        "",                                     // empty
        "   \t ",                               // blanks only
        "Dec 1994",                             // no day
        "Thursday",                             // nothing but a weekday
        "1 Dec Nov 1994",                       // second month
        "1 1 Dec 1994",                         // second day
        "1 Dec 1994 Foo",                       // word not in the table
        "Thursdays, 1 Dec 1994",                // longer than the table's word
        "1 Dec 1994 X",                         // single letter
        "1 Dec 1994 10:00 A.",                  // dots and one letter
        "T10:00 2008-02-07",                    // 'T' before the date
        "Z 1 Dec 1994",                         // 'Z' before a time
        "1 Dec 1994 12345",                     // compact time of 5 digits
        "1 Dec 1994 10",                        // compact time of 2 digits
        "2008-02-07T1:2:3:4:5",                 // second twice
        "06-11-94",                             // numeric month after a day-first date
        "12/25/2008 1/2",                       // day twice
        "1 Dec 1994 ; 10:00",                   // a byte no date form uses
        "1 Dec 1994 10:00:00 GMT)",
        "1 Dec 99999999999",                    // beyond the days a DateTime holds
        "2/1/5555555555555555555555555555555555555555",  // a year whose days overflow 64 bits
        "1 Dec 1994 99999999999:00",
        "1 Dec 1994 10:00 +99999999999",
    };
    for (const char *text : refused) {
        // The preset must survive every refusal, so a caller can keep a default in the output.
        DateTime t{123, 456};
        EXPECT_EQ(0, Date_Parse(text, strlen(text), 6, &t)) << text;
        EXPECT_TRUE(t.days == 123 && t.ms == 456) << text;
    }
    DateTime t{123, 456};
    // Null text is refused even with a length, and valid text even when its length is 0.
    EXPECT_EQ(0, Date_Parse(nullptr, 5, 6, &t));
    EXPECT_EQ(0, Date_Parse("1 Dec 1994", 0, 6, &t));
    EXPECT_EQ(1, Date_Parse("1 Dec 1994 junk", 10, 6, &t));  // the length bounds the text
    EXPECT_EQ(utc(1994, 12, 1), ms_of(t));
}

TEST_F(DatesTest, TwoDigitYearWindowFollowsTheClock)
{
    // The window runs from 80 years before the current year to 19 after it: 1928 to 2027 in 2008,
    // and 2001 to 2100 in 2081. So 28 moves from 1928 to 2028 and 00 from 2000 to 2100, while 27
    // and the four-digit year stay put.
    struct Case { const char *text; int64_t in_2008, in_2081, mode_1900; } cases[] = {
        {"Sunday, 06-Nov-94 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37),
         utc(2094, 11, 6, 8, 49, 37), utc(1994, 11, 6, 8, 49, 37)},
        {"1 Jan 27", utc(2027, 1, 1), utc(2027, 1, 1), utc(1927, 1, 1)},
        {"1 Jan 28", utc(1928, 1, 1), utc(2028, 1, 1), utc(1928, 1, 1)},
        {"1 Jan 00", utc(2000, 1, 1), utc(2100, 1, 1), utc(1900, 1, 1)},
        {"1 Jan 01", utc(2001, 1, 1), utc(2001, 1, 1), utc(1901, 1, 1)},
        {"1 Jan 99", utc(1999, 1, 1), utc(2099, 1, 1), utc(1999, 1, 1)},
        {"1 Jan 1994", utc(1994, 1, 1), utc(1994, 1, 1), utc(1994, 1, 1)},
    };
    int64_t got;
    for (const Case &c : cases) {
        TestHost_SetUtcMs(utc(2008, 2, 7, 12));
        ASSERT_EQ(1, parse(c.text, 6, &got)) << c.text;
        EXPECT_EQ(c.in_2008, got) << c.text;
        // Same text, later clock: the window has to be worked out on each call, not kept from the
        // first.
        TestHost_SetUtcMs(utc(2081, 6, 1, 12));
        ASSERT_EQ(1, parse(c.text, 6, &got)) << c.text;
        EXPECT_EQ(c.in_2081, got) << c.text;
        ASSERT_EQ(1, parse(c.text, 7, &got)) << c.text;  // mode 1: always 1900 + year
        EXPECT_EQ(c.mode_1900, got) << c.text;
    }
    // The local year, not the UTC one: 2099-12-31 23:30 UTC is 2100 in
    // Berlin, whose window 2020-2119 differs from 2099's 2019-2118.
    TestHost_SetTimeZone("Europe/Berlin");
    TestHost_SetUtcMs(utc(2099, 12, 31, 23, 30));
    // The text names GMT, so the zone affects only the choice of century: 19 becomes 2119 in the
    // window of 2100, but would be 2019 in that of 2099.
    ASSERT_EQ(1, parse("1 Jan 19 GMT", 0, &got));
    EXPECT_EQ(utc(2119, 1, 1), got);
    // Without a clock: below 90 is 20xx.
    TestHost_SetClockFails(1);
    ASSERT_EQ(1, parse("1 Jan 89", 6, &got));
    EXPECT_EQ(utc(2089, 1, 1), got);
    ASSERT_EQ(1, parse("1 Jan 90", 6, &got));
    EXPECT_EQ(utc(1990, 1, 1), got);
}

// ---------------------------------------------------------------------------
// Formatting

TEST_F(DatesTest, FormatAgreesWithStrftime)
{
    const char *fmt = "%a|%A|%b|%B|%d|%H|%I|%m|%M|%p|%S|%w|%y|%Y|%%|text";
    // A step of 97 days, 1 h 2 min 7.001 s moves the weekday, date and time of day together, so
    // the samples reach both halves of the day and all the names without visiting every day.
    for (int64_t ms = utc(1, 1, 1); ms < utc(9999, 12, 31); ms += 86400000LL * 97 + 3727001) {
        DateFields f = fields_of(ms);
        struct tm tm = {};
        // struct tm counts years from 1900, so year 1 is passed as -1899. The month and day of
        // year start at 0 in both structures and need no shift.
        tm.tm_year = f.year - 1900;
        tm.tm_mon = f.month;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;
        tm.tm_wday = f.weekday;
        tm.tm_yday = f.day_of_year;
        char expected[256];
        size_t n = strftime(expected, sizeof expected, fmt, &tm);
        ASSERT_EQ(std::string(expected, n), format(fmt, f)) << ms;
    }
}

TEST_F(DatesTest, FormatOwnCodes)
{
    DateFields f = fields_of(utc(1994, 12, 1, 16, 0, 0, 7));
    DateFields small = fields_of(utc(2008, 1, 5, 3, 4, 5));
    DateFields zero = fields_of(utc(0, 1, 1));
    DateFields bc = fields_of(utc(-43, 3, 15));
    // Codes that differ from strftime or extend it. '#' drops leading zeros, %F is the
    // milliseconds, and %j counts from 0, so 1 December 1994 is 334 where C prints 335. %E writes
    // years up to 0 as B.C.: year -43 becomes 1 + 43 = 44. Unknown codes and a trailing '%' print
    // nothing.
    struct Case { const char *fmt; const DateFields *f; const char *expected; } cases[] = {
        {"%a, %d %b %Y %H:%M:%S GMT", &f, "Thu, 01 Dec 1994 16:00:00 GMT"},
        {"%#d|%#m|%#H|%#M|%#S|%#I", &small, "5|1|3|4|5|3"},
        {"%d|%m|%I|%j|%#j|%F|%#F", &small, "05|01|03|004|4|000|0"},
        {"%j|%F|%w", &f, "334|007|4"},
        {"%E|%Y|%y", &f, "1994|1994|94"},
        {"%E|%Y|%y", &zero, "1 B.C.|0|00"},
        {"%E|%Y|%y|%#y", &bc, "44 B.C.|-43|-43|-43"},
        {"%Q|%#", &f, "|"},  // unknown code, '#' at the end
        {"a%", &f, "a"},
        {"%%%#%", &f, "%%"},
        {"%I%p", &zero, "12AM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, format(c.fmt, *c.f)) << c.fmt;
    // A weekday or month outside its range must give an empty name, leaving just the two bars,
    // instead of indexing past the name tables.
    DateFields odd = f;
    odd.weekday = 7;
    odd.month = -1;
    EXPECT_EQ("||", format("%a|%B|", odd));
}

TEST_F(DatesTest, FormatZoneFollowsTheBiasNow)
{
    // The fields stay at 1 January 1970 in every case. New York still prints -04:00 when the clock
    // says July, so the offset comes from the clock and not from the date being formatted.
    DateFields f = fields_of(0);
    // A zero offset prints nothing for %z and %Z, and only %#z writes Z. Kolkata covers an offset
    // that is not a whole number of hours.
    struct Case { const char *zone; int64_t now; const char *z, *z_hash, *z_compact; } cases[] = {
        {"UTC", utc(2024, 1, 15), "", "Z", ""},
        {"America/New_York", utc(2024, 1, 15), "-05:00", "-05:00", "-0500"},
        {"America/New_York", utc(2024, 7, 15), "-04:00", "-04:00", "-0400"},
        {"Europe/Berlin", utc(2024, 7, 15), "+02:00", "+02:00", "+0200"},
        {"Asia/Kolkata", utc(2024, 7, 15), "+05:30", "+05:30", "+0530"},
    };
    for (const Case &c : cases) {
        TestHost_SetTimeZone(c.zone);
        TestHost_SetUtcMs(c.now);
        EXPECT_EQ(c.z, format("%z", f)) << c.zone;
        EXPECT_EQ(c.z_hash, format("%#z", f)) << c.zone;
        EXPECT_EQ(c.z_compact, format("%Z", f)) << c.zone;
    }
}

TEST_F(DatesTest, FormatOutputLimits)
{
    DateFields f = fields_of(utc(1994, 12, 1, 16));
    const char *fmt = "%d %B %Y";  // "01 December 1994": 16 bytes
    char buffer[32];
    // With no buffer the call only measures, and the length excludes the terminator; a caller must
    // therefore allocate one byte more.
    EXPECT_EQ(16u, Date_Format(nullptr, 0, fmt, &f));
    memset(buffer, 'x', sizeof buffer);
    // 17 bytes is the exact fit, 16 characters and the terminator.
    EXPECT_EQ(16u, Date_Format(buffer, 17, fmt, &f));
    EXPECT_STREQ("01 December 1994", buffer);
    memset(buffer, 'x', sizeof buffer);
    // One byte short: the result is 0, yet the buffer holds the first 15 characters, terminated.
    // Callers must test the result, since the cut text looks complete.
    EXPECT_EQ(0u, Date_Format(buffer, 16, fmt, &f));
    EXPECT_STREQ("01 December 199", buffer);
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(0u, Date_Format(buffer, 10, fmt, &f));
    EXPECT_STREQ("01 Decemb", buffer);
    // The terminator goes into byte 9, the last of the 10 allowed, and the filler right after it
    // must be untouched.
    EXPECT_EQ('x', buffer[10]);
    buffer[0] = 'x';
    // With size 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(0u, Date_Format(buffer, 0, fmt, &f));
    EXPECT_EQ('x', buffer[0]);
}

// ---------------------------------------------------------------------------
// The clock and the local zone

TEST_F(DatesTest, LocalTimeAgreesWithTheCLibraryInSummerAndWinter)
{
    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        TestHost_SetTimeZone(zone);
        // Winter and summer, a past and a far year, and times near midnight UTC where the local
        // date differs: 2037-12-01 00:15 UTC is still 30 November in New York.
        for (int64_t now : {utc(2024, 1, 15, 11, 22, 33), utc(2024, 7, 15, 11, 22, 33),
                            utc(1995, 8, 1, 23, 30), utc(2037, 12, 1, 0, 15)}) {
            TestHost_SetUtcMs(now);
            DateTime t{7, 7};
            ASSERT_EQ(1, Date_Now(&t));
            EXPECT_EQ(now, ms_of(t));
            struct tm tm = local_tm(now);
            // The bias is what must be added to local time to get UTC, in minutes, so its sign is
            // opposite to tm_gmtoff: Berlin in summer has 7200 s and a bias of -120.
            EXPECT_EQ(-tm.tm_gmtoff / 60, Date_TimeZoneBias()) << zone << " " << now;
            DateFields f;
            Date_ToLocalFields(&t, &f);
            EXPECT_TRUE(f.year == tm.tm_year + 1900 && f.month == tm.tm_mon &&
                        f.day == tm.tm_mday && f.hour == tm.tm_hour && f.minute == tm.tm_min &&
                        f.second == tm.tm_sec && f.weekday == tm.tm_wday &&
                        f.day_of_year == tm.tm_yday)
                << zone << " " << now << ": hour " << f.hour << " vs " << tm.tm_hour;

            // Local text read back: the same instant as mktime gives.
            char text[64];
            snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month + 1,
                     f.day, f.hour, f.minute, f.second);
            int64_t parsed;
            ASSERT_EQ(1, parse(text, 2, &parsed)) << text;
            struct tm wall = tm;
            // Lets mktime decide whether summer time applies, as the parser must do from the text
            // alone. It works on a copy because mktime rewrites its argument.
            wall.tm_isdst = -1;
            EXPECT_EQ((int64_t)mktime(&wall) * 1000, parsed) << zone << " " << text;
        }
    }
}

// Every instant near and between the changes of offset of a year: local
// fields agree with localtime_r, and every wall time that exists reads back
// as an instant showing that wall time.
TEST_F(DatesTest, LocalTimeAcrossChangesOfOffset)
{
    // Both zones are on winter time on this day, so code that applied the present bias to every
    // date would be an hour off through the summer.
    TestHost_SetUtcMs(utc(2024, 3, 1));  // the bias now must not matter
    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        TestHost_SetTimeZone(zone);
        // Steps of 17 min 13 s give about 30000 instants per zone and pass through differing
        // minutes and seconds, with several samples inside each hour that is skipped or repeated.
        for (int64_t ms = utc(2024, 1, 1); ms < utc(2025, 1, 1); ms += 17 * 60000 + 13000) {
            DateTime t = time_of(ms);
            DateFields f;
            Date_ToLocalFields(&t, &f);
            struct tm tm = local_tm(ms);
            ASSERT_TRUE(f.year == tm.tm_year + 1900 && f.month == tm.tm_mon &&
                        f.day == tm.tm_mday && f.hour == tm.tm_hour && f.minute == tm.tm_min &&
                        f.second == tm.tm_sec)
                << zone << " " << ms;

            // The same digits read as a wall time (skipped ones excepted).
            struct tm wall = {};
            // Always 2024, whatever f.year says: in New York the first instants still fall on 31
            // December 2023, and they are simply read as 31 December 2024.
            wall.tm_year = 124;
            wall.tm_mon = f.month;
            wall.tm_mday = f.day;
            // Moves the hour away from the instant's own, for example 22:05 to 27 % 24 = 3, so
            // 03:05. Hours taken straight from real instants could never land in the gap of the
            // spring change.
            wall.tm_hour = (f.hour + f.minute) % 24;  // wander over all hours
            wall.tm_min = f.minute;
            wall.tm_isdst = -1;
            struct tm probe = wall;
            time_t instant = mktime(&probe);
            // mktime shifts a wall time that does not exist to a neighbouring hour, so a changed
            // hour marks a time with no right answer.
            if (probe.tm_hour != wall.tm_hour)
                continue;  // skipped by the spring change
            char text[64];
            snprintf(text, sizeof text, "2024-%02d-%02d %02d:%02d", wall.tm_mon + 1, wall.tm_mday,
                     wall.tm_hour, wall.tm_min);
            int64_t parsed;
            ASSERT_EQ(1, parse(text, 0, &parsed)) << text;
            struct tm back = local_tm(parsed);
            // Holds for either reading of a repeated hour: the instant must show the same wall
            // time again and be a whole minute.
            ASSERT_TRUE(back.tm_hour == wall.tm_hour && back.tm_min == wall.tm_min &&
                        back.tm_mday == wall.tm_mday && parsed % 60000 == 0)
                << zone << " " << text << " -> " << parsed << " mktime " << instant;
            // In autumn one wall time belongs to two instants an hour apart. The exact comparison
            // is made only if both sides chose the same summer time flag.
            if (back.tm_isdst == probe.tm_isdst) {  // not the other reading of a repeated hour
                ASSERT_EQ((int64_t)instant * 1000, parsed) << zone << " " << text;
            }
        }
    }
}

TEST_F(DatesTest, ZonedTextIgnoresTheLocalZone)
{
    TestHost_SetTimeZone("America/New_York");
    TestHost_SetUtcMs(utc(2024, 7, 15));
    int64_t got;
    // The zone in the text wins, even though mode 0 would otherwise apply New York time.
    ASSERT_EQ(1, parse("Thu, 01 Dec 1994 16:00:00 GMT", 0, &got));
    EXPECT_EQ(utc(1994, 12, 1, 16), got);
    ASSERT_EQ(1, parse("Thu, 01 Dec 1994 16:00:00", 4, &got));  // UTC mode
    EXPECT_EQ(utc(1994, 12, 1, 16), got);
    // The offset belongs to the date in the text: 16:00 in December is 21:00 UTC at five hours,
    // although the clock stands in July. The July text below uses four hours and gives 20:00.
    ASSERT_EQ(1, parse("Thu, 01 Dec 1994 16:00:00", 0, &got));  // winter: EST
    EXPECT_EQ(utc(1994, 12, 1, 21), got);
    ASSERT_EQ(1, parse("Fri, 01 Jul 1994 16:00:00", 2, &got));  // summer: EDT
    EXPECT_EQ(utc(1994, 7, 1, 20), got);
}

TEST_F(DatesTest, ClockFailure)
{
    TestHost_SetTimeZone("Europe/Berlin");
    TestHost_SetClockFails(1);
    DateTime t{12, 34};
    EXPECT_EQ(0, Date_Now(&t));
    // On failure Date_Now clears its output, unlike Date_Parse and Date_FromFields, which leave
    // theirs untouched.
    EXPECT_TRUE(t.days == 0 && t.ms == 0);
    EXPECT_EQ(0, Date_TimeZoneBias());
    DateFields f;
    t = time_of(utc(2024, 7, 15, 12));
    Date_ToLocalFields(&t, &f);  // zone unknown: UTC
    // Berlin would show 14 in July; 12 proves that no offset was applied.
    EXPECT_EQ(12, f.hour);
    int64_t got;
    ASSERT_EQ(1, parse("2024-07-15 12:00", 0, &got));
    EXPECT_EQ(utc(2024, 7, 15, 12), got);
    // The failure must not be remembered: once the clock works again, the same text is read as
    // Berlin summer time, and 12:00 becomes 10:00 UTC.
    TestHost_SetClockFails(0);
    ASSERT_EQ(1, parse("2024-07-15 12:00", 0, &got));
    EXPECT_EQ(utc(2024, 7, 15, 10), got);
}

}  // namespace
