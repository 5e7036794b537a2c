// dates.cpp: UTC time values, calendar fields, the local zone, parsing and formatting.
//
// Calendar arithmetic counts from 2000-01-01 (day 10957) in 400-year cycles
// of 146097 days; all intermediate values are 64-bit, so any field value a
// caller passes carries without overflow, and only the final day count is
// range-checked against the 32-bit DateTime.
//
// Local time. The host reports the zone's bias for a given UTC instant with
// daylight saving applied when it is in effect at that instant, so summer
// times convert with the summer offset even in winter and the other way
// round. Local to UTC is the harder direction (the bias depends on the UTC
// instant being sought): see local_to_utc.
//
// Date_Parse is one left-to-right pass over tokens (numbers, words,
// separators, comments); take_number assigns each number to a field by a
// fixed order of rules, take_word looks words up in a prefix table.

#include "dates.h"

#include <cassert>

#include "host_clock.h"

static const int32_t month_start[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

static const char *const day_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
static const char *const month_names[12] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};

// ---------------------------------------------------------------------------
// Calendar arithmetic

static int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        q--;
    return q;
}

static int is_leap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int64_t year_start(int64_t year)
{
    if (year >= 2001) {
        int64_t k = year - 2001;
        return DATE_DAYS_2000 + 366 + 365 * k + k / 4 - k / 100 + k / 400;
    }
    int64_t k = 2000 - year;
    return DATE_DAYS_2000 - 365 * k - (k / 4 - k / 100 + k / 400);
}

int64_t Date_YearStart(int32_t year) { return year_start(year); }

// Sets *out from a day count and the milliseconds of the day (any sign);
// 0 when the days do not fit a DateTime.
static int set_time(int64_t days, int64_t ms, DateTime *out)
{
    days += floor_div(ms, DATE_MS_PER_DAY);
    ms -= floor_div(ms, DATE_MS_PER_DAY) * DATE_MS_PER_DAY;
    if (days < INT32_MIN || days > INT32_MAX)
        return 0;
    out->days = (int32_t)days;
    out->ms = (int32_t)ms;
    return 1;
}

static int64_t to_ms(const DateTime *t) { return (int64_t)t->days * DATE_MS_PER_DAY + t->ms; }

void Date_Normalize(DateTime *datetime)
{
    int ok = set_time(datetime->days, datetime->ms, datetime);
    assert(ok && "day count out of range");
    (void)ok;
}

// Years of 4-year blocks of 1461 days whose first year is a leap year.
static int64_t year_in_blocks(int64_t r)
{
    int64_t rest = r % 1461;
    return 4 * (r / 1461) + (rest < 366 ? 0 : 1 + (rest - 366) / 365);
}

// The year (0-399) of day r (0-146096) of a 400-year cycle starting with a
// leap century year: the first century has 36525 days, each later one 36524
// and opens with four common years (1460 days).
static int64_t year_in_cycle(int64_t r)
{
    if (r < 36525)
        return year_in_blocks(r);
    r -= 36525;
    int64_t century = 1 + r / 36524;
    r %= 36524;
    if (r < 1460)
        return 100 * century + r / 365;
    return 100 * century + 4 + year_in_blocks(r - 1460);
}

void Date_ToFields(const DateTime *datetime, DateFields *fields)
{
    DateTime t = *datetime;
    Date_Normalize(&t);
    int64_t d0 = (int64_t)t.days - DATE_DAYS_2000;
    int64_t cycle = d0 >= 0 ? d0 / 146097 : (d0 + 1) / 146097 - 1;
    int64_t year = 2000 + 400 * cycle + year_in_cycle(d0 - 146097 * cycle);
    int32_t yday = (int32_t)(t.days - year_start(year));
    const int32_t *starts = month_start[is_leap(year)];
    int32_t month = yday / 31;
    if (month < 11 && yday >= starts[month + 1])
        month++;
    assert(yday >= starts[month] && yday < starts[month + 1]);
    fields->year = (int32_t)year;
    fields->month = month;
    fields->day = yday - starts[month] + 1;
    fields->weekday = (int32_t)((((int64_t)t.days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    fields->day_of_year = yday;
    fields->hour = t.ms / 3600000;
    fields->minute = t.ms / 60000 % 60;
    fields->second = t.ms / 1000 % 60;
    fields->millisecond = t.ms % 1000;
}

// Builds a time from fields of any range: the month carries into the year,
// the day spills over month ends, and hours, minutes, seconds and
// milliseconds each carry whole days before being summed.
static int build_time(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                      int64_t second, int64_t millisecond, DateTime *out)
{
    int64_t q = floor_div(month, 12);
    year += q;
    month -= 12 * q;
    int64_t days = year_start(year) + month_start[is_leap(year)][month] + day - 1;
    q = floor_div(hour, 24);
    days += q;
    hour -= 24 * q;
    q = floor_div(minute, 1440);
    days += q;
    minute -= 1440 * q;
    q = floor_div(second, 86400);
    days += q;
    second -= 86400 * q;
    q = floor_div(millisecond, DATE_MS_PER_DAY);
    days += q;
    millisecond -= DATE_MS_PER_DAY * q;
    return set_time(days, hour * 3600000 + minute * 60000 + second * 1000 + millisecond, out);
}

int Date_FromFields(const DateFields *f, DateTime *out)
{
    return build_time(f->year, f->month, f->day, f->hour, f->minute, f->second, f->millisecond,
                      out);
}

void Date_AddSeconds(DateTime *datetime, int32_t seconds)
{
    int ok = set_time(datetime->days, (int64_t)datetime->ms + (int64_t)seconds * 1000, datetime);
    assert(ok && "day count out of range");
    (void)ok;
}

int Date_Compare(const DateTime *a, const DateTime *b, int relation)
{
    int order = a->days != b->days ? (a->days < b->days ? -1 : 1)
                                   : (a->ms < b->ms ? -1 : a->ms > b->ms ? 1 : 0);
    switch (relation) {
    case DATE_LESS: return order < 0;
    case DATE_GREATER: return order > 0;
    case DATE_LESS_EQUAL: return order <= 0;
    case DATE_GREATER_EQUAL: return order >= 0;
    case DATE_EQUAL: return order == 0;
    default: return 0;
    }
}

// The exact difference truncated toward zero: summing the day difference in
// seconds with a separately truncated millisecond difference would be a
// second off whenever the milliseconds of the later time are the smaller.
int64_t Date_DiffSeconds(const DateTime *a, const DateTime *b)
{
    return (to_ms(a) - to_ms(b)) / 1000;
}

// ---------------------------------------------------------------------------
// The clock and the local zone

// The zone's bias in minutes at a UTC instant (daylight saving applied when
// in effect then); 0 when the host cannot tell.
static int32_t bias_at(int64_t utc_ms, int *known)
{
    int32_t bias = 0;
    *known = HostClockServices.local_bias(HostClockServices.ctx, utc_ms, &bias) == 0;
    return *known ? bias : 0;
}

int Date_Now(DateTime *out)
{
    int64_t now = 0;
    if (HostClockServices.utc_now(HostClockServices.ctx, &now) != 0 || !set_time(0, now, out)) {
        out->days = 0;
        out->ms = 0;
        return 0;
    }
    return 1;
}

// The bias in effect at the current instant, for callers that want one
// number (%z of Date_Format among them). Conversions of other instants ask
// for the bias at those instants instead.
int32_t Date_TimeZoneBias()
{
    int64_t now = 0;
    int known;
    if (HostClockServices.utc_now(HostClockServices.ctx, &now) != 0)
        return 0;
    return bias_at(now, &known);
}

void Date_ToLocalFields(const DateTime *datetime, DateFields *fields)
{
    int known;
    int64_t utc = to_ms(datetime);
    DateTime local;
    if (!set_time(0, utc - (int64_t)bias_at(utc, &known) * 60000, &local))
        local = *datetime;  // only at the very ends of the range
    Date_ToFields(&local, fields);
}

// UTC of a local wall-clock time (given as if it were UTC). The bias is
// wanted at the UTC instant being sought, so it is first taken at the wall
// time itself (at most a day off), and then once more at the UTC time that
// first bias gives. That is exact for every wall time away from a change of
// offset, and across a change too unless the wall time is skipped (spring
// gap) or repeated (autumn), where either neighbouring reading results.
static int64_t local_to_utc(int64_t local_ms)
{
    int known;
    int32_t bias = bias_at(local_ms, &known);
    if (!known)
        return local_ms;
    int32_t corrected = bias_at(local_ms + (int64_t)bias * 60000, &known);
    if (known)
        bias = corrected;
    return local_ms + (int64_t)bias * 60000;
}

int32_t Date_TimeZoneBiasAt(int64_t utc_ms)
{
    int known;
    return bias_at(utc_ms, &known);
}

int64_t Date_LocalToUtcMs(int64_t local_ms) { return local_to_utc(local_ms); }

// ---------------------------------------------------------------------------
// Parsing

enum WordKind : int8_t { WORD_WEEKDAY, WORD_MONTH, WORD_ZONE, WORD_AMPM, WORD_ERA };

struct DateWord {
    const char *name;  // upper case; a word matches the first row it is a prefix of
    WordKind kind;
    int16_t value;     // month 0-11; zone: minutes west of UTC; 0 AM / 1 PM; 0 BC / 1 AD
};

static const DateWord date_words[] = {
    {"SUNDAY", WORD_WEEKDAY, 0},  {"MONDAY", WORD_WEEKDAY, 0},  {"TUESDAY", WORD_WEEKDAY, 0},
    {"WEDNESDAY", WORD_WEEKDAY, 0}, {"THURSDAY", WORD_WEEKDAY, 0}, {"FRIDAY", WORD_WEEKDAY, 0},
    {"SATURDAY", WORD_WEEKDAY, 0},
    {"DECEMBER", WORD_MONTH, 11}, {"NOVEMBER", WORD_MONTH, 10}, {"OCTOBER", WORD_MONTH, 9},
    {"SEPTEMBER", WORD_MONTH, 8}, {"AUGUST", WORD_MONTH, 7},    {"JULY", WORD_MONTH, 6},
    {"JUNE", WORD_MONTH, 5},      {"MAY", WORD_MONTH, 4},       {"APRIL", WORD_MONTH, 3},
    {"MARCH", WORD_MONTH, 2},     {"FEBRUARY", WORD_MONTH, 1},  {"JANUARY", WORD_MONTH, 0},
    {"GMT", WORD_ZONE, 0},   {"UT", WORD_ZONE, 0},    {"UTC", WORD_ZONE, 0},
    {"EST", WORD_ZONE, 300}, {"EDT", WORD_ZONE, 240}, {"CST", WORD_ZONE, 360},
    {"CDT", WORD_ZONE, 300}, {"MST", WORD_ZONE, 420}, {"MDT", WORD_ZONE, 360},
    {"PST", WORD_ZONE, 480}, {"PDT", WORD_ZONE, 420}, {"JST", WORD_ZONE, -540},
    {"AM", WORD_AMPM, 0}, {"A.M.", WORD_AMPM, 0}, {"PM", WORD_AMPM, 1}, {"P.M.", WORD_AMPM, 1},
    {"BC", WORD_ERA, 0},  {"B.C.", WORD_ERA, 0},  {"AD", WORD_ERA, 1},  {"A.D.", WORD_ERA, 1},
};

static_assert(sizeof date_words / sizeof date_words[0] == 39);

// Numbers above this are refused except as a compact date or a fraction,
// which keeps every field sum well inside 64 bits.
static const int64_t NUMBER_LIMIT = 10000000000;

// What the parse has read so far; every field is -1 until read.
struct DateParse {
    int64_t year, month, day, hour, minute, second, millisecond;  // month 0-11
    int64_t zone;          // numeric zone offset, minutes west of UTC
    int32_t named_zone;    // offset of a zone name, minutes west of UTC
    int8_t zone_seen;      // 1 when a numeric zone ("+0100", "Z") was read
    int8_t named_seen;     // 1 when a zone name was read
    int8_t ampm;           // -1 none, 0 AM, 1 PM
    int8_t era;            // -1 none, 0 BC, 1 AD
    char separator;        // previous separator: ' ' or one of , + - : / .
    int8_t dash_date;      // date with '-' in progress: 0 none, 1 year first, 2 day first
    int8_t zone_minutes;   // the next number is zone minutes: 1 west, -1 east, 0 no
    int8_t fraction_next;  // the last number was a time part followed by '.'
    int8_t minute_fraction;  // fractions are of a minute (after hhmm or a bare minute)
    int8_t minute_bare;      // the minute came without a ':' after it (rule h)
    int8_t after_colon_hm;   // the last number was an hour or minute followed by ':'
};

// Fraction digits: the first five, weighted 10000 down to 1.
static int64_t read_fraction(const char *digits, int count)
{
    int64_t f = 0;
    for (int i = 0; i < 5; i++)
        f = f * 10 + (i < count ? digits[i] - '0' : 0);
    return f;
}

// A number followed by a ':' is the next of hour, minute, second.
static int take_colon_number(DateParse *p, int64_t n)
{
    if (p->hour < 0) {
        p->hour = n;
        p->after_colon_hm = 1;
    } else if (p->minute < 0) {
        p->minute = n;
        p->after_colon_hm = 1;
    } else {
        if (p->second >= 0)
            return 0;
        p->second = n;
    }
    return 1;
}

// A compact time after a complete date: hhmm or hhmmss.
static int take_compact_time(DateParse *p, int64_t n, int count)
{
    if (count == 4) {
        n *= 100;
        p->minute_fraction = 1;
    } else if (count != 6) {
        return 0;
    }
    p->hour = n / 10000;
    p->minute = n / 100 % 100;
    p->second = n % 100;
    return 1;
}

// A numeric zone offset after '+' or '-': hours below 24, else hhmm.
static void take_zone(DateParse *p, int64_t n, char look)
{
    int64_t offset = n < 24 ? n * 60 : n / 100 * 60 + n % 100;
    int east = p->separator == '+';
    p->zone = east ? -offset : offset;
    p->zone_seen = 1;
    if (look == ':')
        p->zone_minutes = east ? -1 : 1;
}

// A compact date is exactly eight digits, yyyymmdd, with a month and day
// in range; longer or shorter numbers are years, so that a year of six or
// more digits written out reads back as itself.
static int is_compact_date(int64_t n, int count)
{
    int64_t month = n / 100 % 100, day = n % 100;
    return count == 8 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Assigns one number (value n, count digits at `digits`) to a field. look
// is the next non-blank byte when it is one of : , / - . and else a blank.
// Returns 0 when the number cannot be placed.
static int take_number(DateParse *p, int64_t n, const char *digits, int count, char look)
{
    int after_colon_hm = p->after_colon_hm;
    int fraction = p->fraction_next && p->separator == '.';
    p->after_colon_hm = 0;
    p->fraction_next = 0;
    if (p->zone_minutes) {  // the minutes of "+hh:mm"
        if (n > NUMBER_LIMIT)
            return 0;
        p->zone += p->zone_minutes * n;
        p->zone_minutes = 0;
        return 1;
    }
    if ((p->separator == '+' || p->separator == '-') && !p->dash_date) {
        if (n > NUMBER_LIMIT)
            return 0;
        take_zone(p, n, look);
        return 1;
    }
    if (fraction) {
        int64_t f = read_fraction(digits, count);
        if (p->minute_fraction) {
            p->second = f * 60 / 100000;
            p->millisecond = f * 60 / 100 % 1000;
        } else {
            p->millisecond = f / 100;
        }
        return 1;
    }
    if (p->year < 0 && (n >= 70 || (p->month >= 0 && p->day >= 0 && !after_colon_hm && look != ':'))) {
        if (is_compact_date(n, count)) {  // yyyymmdd
            p->year = n / 10000;
            p->month = n / 100 % 100 - 1;
            p->day = n % 100;
        } else {
            if (n > NUMBER_LIMIT)
                return 0;
            p->year = n;
        }
        p->dash_date = look == '-' && p->month < 0 && p->day < 0 ? 1 : 0;
        return 1;
    }
    if (n > NUMBER_LIMIT)
        return 0;
    if (p->separator == '-' && p->dash_date) {
        // Year first: month, then day. Day first: the month must be a word,
        // so a number here would be a second day.
        if (p->dash_date == 1 && p->month < 0) {
            p->month = n - 1;
        } else {
            if (p->day >= 0)
                return 0;
            p->day = n;
        }
        if (look != '-')
            p->dash_date = 0;
        return 1;
    }
    if (look == ':')
        return take_colon_number(p, n);
    if (look == '/') {
        if (p->month < 0) {
            p->month = n - 1;
            return 1;
        }
        if (p->day >= 0)
            return 0;
        p->day = n;
        return 1;
    }
    if (p->year >= 0 && p->month >= 0 && p->day >= 0 && p->hour < 0 && p->minute < 0 &&
        p->second < 0) {
        p->fraction_next = look == '.';
        return take_compact_time(p, n, count);
    }
    if (p->hour >= 0 && p->minute < 0) {
        p->minute = n;
        p->minute_bare = 1;
        p->minute_fraction = 1;
        p->fraction_next = look == '.';
        return 1;
    }
    if (p->hour >= 0 && p->second < 0 && !p->minute_bare) {
        p->second = n;
        p->fraction_next = look == '.';
        return 1;
    }
    if (p->day >= 0)
        return 0;
    p->day = n;
    if (look == '-' && p->month < 0 && p->year < 0)
        p->dash_date = 2;  // keeps the '-' that follow from reading as zone signs
    return 1;
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

static const DateWord *find_word(const char *word, size_t length)
{
    for (const DateWord &row : date_words) {
        size_t i = 0;
        while (i < length && row.name[i] && upper(word[i]) == row.name[i])
            i++;
        if (i == length)
            return &row;
    }
    return nullptr;
}

// A run of letters and dots (starting with a letter).
static int take_word(DateParse *p, const char *word, size_t length)
{
    p->after_colon_hm = 0;
    p->fraction_next = 0;
    size_t letters = 0;
    for (size_t i = 0; i < length; i++)
        letters += word[i] != '.';
    if (letters == 1) {
        char c = length == 1 ? upper(word[0]) : 0;
        if (c == 'T' && p->year >= 0 && p->month >= 0 && p->day >= 0)
            return 1;  // between date and time
        if (c == 'Z' && p->hour >= 0 && p->minute >= 0) {
            p->zone = 0;
            p->zone_seen = 1;
            return 1;
        }
        return 0;
    }
    const DateWord *w = find_word(word, length);
    if (!w)
        return 0;
    switch (w->kind) {
    case WORD_WEEKDAY: break;
    case WORD_MONTH:
        if (p->month >= 0)
            return 0;
        p->month = w->value;
        break;
    case WORD_ZONE:
        p->named_zone = w->value;
        p->named_seen = 1;
        break;
    case WORD_AMPM: p->ampm = (int8_t)w->value; break;
    case WORD_ERA: p->era = (int8_t)w->value; break;
    }
    return 1;
}

static int is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static int is_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Skips a comment opened at text[i] == '('; nested parentheses are counted.
// Returns the index after its closing ')' (or the end).
static size_t skip_comment(const char *text, size_t length, size_t i)
{
    int depth = 0;
    for (; i < length; i++) {
        if (text[i] == '(')
            depth++;
        else if (text[i] == ')' && --depth == 0)
            return i + 1;
    }
    return length;
}

// The next byte after blanks when it is one of : , / - . else a blank.
static char lookahead(const char *text, size_t length, size_t i)
{
    while (i < length && (unsigned char)text[i] <= ' ')
        i++;
    if (i == length)
        return ' ';
    char c = text[i];
    return c == ':' || c == ',' || c == '/' || c == '-' || c == '.' ? c : ' ';
}

// The tokens of the text into *p; 0 on a token that cannot be read.
static int scan_date(const char *text, size_t length, DateParse *p)
{
    size_t i = 0;
    while (i < length) {
        unsigned char c = (unsigned char)text[i];
        if (c <= ' ') {
            i++;
        } else if (c == ',' || c == '+' || c == '-' || c == ':' || c == '/' || c == '.') {
            p->separator = (char)c;
            i++;
        } else if (c == '(') {
            i = skip_comment(text, length, i);
            p->separator = ' ';
        } else if (is_digit(c)) {
            size_t start = i;
            int64_t n = 0;
            for (; i < length && is_digit((unsigned char)text[i]); i++)
                n = n > NUMBER_LIMIT * 1000000 ? n : n * 10 + (text[i] - '0');
            int count = i - start > 1000 ? 1000 : (int)(i - start);
            if (!take_number(p, n, text + start, count, lookahead(text, length, i)))
                return 0;
            p->separator = ' ';
        } else if (is_letter(c)) {
            size_t start = i;
            while (i < length && (is_letter((unsigned char)text[i]) || text[i] == '.'))
                i++;
            if (!take_word(p, text + start, i - start))
                return 0;
            p->separator = ' ';
        } else {
            return 0;  // a byte no date form uses
        }
    }
    return 1;
}

// A year without an era below 100: 1900 + year under DATE_PARSE_YEAR_1900,
// else the one within 80 years before and 19 after the current local year.
static int64_t window_year(int64_t year, int mode)
{
    if (mode & DATE_PARSE_YEAR_1900)
        return 1900 + year;
    int now_year, month, day, hour, minute, second, millisecond;
    if (GetLocalTimeFields(&now_year, &month, &day, &hour, &minute, &second, &millisecond) != 0)
        return year < 90 ? 2000 + year : 1900 + year;
    year += now_year / 100 * 100;
    if (year < now_year - 80)
        year += 100;
    else if (year > now_year + 19)
        year -= 100;
    return year;
}

int Date_Parse(const char *text, size_t length, int mode, DateTime *out)
{
    if (!text || length == 0)
        return 0;
    DateParse p = {};
    p.year = p.month = p.day = p.hour = p.minute = p.second = p.millisecond = -1;
    p.ampm = p.era = -1;
    p.separator = ' ';
    if (!scan_date(text, length, &p) || p.year < 0 || p.month < 0 || p.day < 0)
        return 0;
    if (p.hour < 0) {
        p.hour = p.minute = p.second = p.millisecond = 0;
    } else {
        if (p.minute < 0)
            p.minute = 0;  // "10:" alone is 10:00
        if (p.second < 0)
            p.second = p.millisecond = 0;
    }
    if (p.millisecond < 0)
        p.millisecond = 0;
    if (p.ampm == 1 && p.hour != 12)
        p.hour += 12;
    else if (p.ampm == 0 && p.hour == 12)
        p.hour = 0;
    if (p.era == 0)
        p.year = 1 - p.year;
    else if (p.era < 0 && p.year < 100)
        p.year = window_year(p.year, mode);
    if (p.zone_seen)
        p.minute += p.zone;
    else if (p.named_seen)
        p.minute += p.named_zone;
    DateTime t;
    if (!build_time(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond, &t))
        return 0;
    if (!p.zone_seen && !p.named_seen && !(mode & DATE_PARSE_UTC) &&
        !set_time(0, local_to_utc(to_ms(&t)), &t))
        return 0;
    *out = t;
    return 1;
}

// ---------------------------------------------------------------------------
// Formatting

struct FormatOut {
    char *dst;      // null: measure only
    size_t size;    // bytes at dst
    size_t length;  // bytes produced so far (written or not)
};

static void put_byte(FormatOut *o, char c)
{
    if (o->dst && o->length + 1 < o->size)
        o->dst[o->length] = c;
    o->length++;
}

static void put_text(FormatOut *o, const char *s, size_t count)
{
    for (size_t i = 0; i < count && s[i]; i++)
        put_byte(o, s[i]);
}

// A number kept to its last `width` digits (all of them for width 0),
// zero-filled to the width unless no_fill, with '-' before a negative one.
static void put_number(FormatOut *o, int64_t value, int width, int no_fill)
{
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    if (width > 0) {
        uint64_t limit = 1;
        for (int i = 0; i < width; i++)
            limit *= 10;
        magnitude %= limit;
    }
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        put_byte(o, '-');
    for (int i = count; !no_fill && i < width; i++)
        put_byte(o, '0');
    while (count)
        put_byte(o, digits[--count]);
}

// %z and %Z: the bias now as "-hh:mm" west of UTC or "+hh:mm" east; nothing
// for UTC itself, or "Z" with '#'.
static void put_zone(FormatOut *o, int colon, int no_fill)
{
    int32_t bias = Date_TimeZoneBias();
    if (bias == 0) {
        if (no_fill)
            put_byte(o, 'Z');
        return;
    }
    put_byte(o, bias > 0 ? '-' : '+');
    int64_t minutes = bias > 0 ? bias : -(int64_t)bias;
    put_number(o, minutes / 60, 2, 0);
    if (colon)
        put_byte(o, ':');
    put_number(o, minutes % 60, 2, 0);
}

static void put_name(FormatOut *o, const char *const *names, int count, int32_t index, size_t n)
{
    if (index >= 0 && index < count)
        put_text(o, names[index], n);
}

// One conversion; the flag no_fill is '#'.
static void put_conversion(FormatOut *o, char code, int no_fill, const DateFields *f)
{
    const size_t whole = (size_t)-1;
    switch (code) {
    case 'a': put_name(o, day_names, 7, f->weekday, 3); break;
    case 'A': put_name(o, day_names, 7, f->weekday, whole); break;
    case 'b': put_name(o, month_names, 12, f->month, 3); break;
    case 'B': put_name(o, month_names, 12, f->month, whole); break;
    case 'd': put_number(o, f->day, 2, no_fill); break;
    case 'E':
        if (f->year > 0) {
            put_number(o, f->year, 0, no_fill);
        } else {
            put_number(o, 1 - (int64_t)f->year, 0, no_fill);
            put_text(o, " B.C.", whole);
        }
        break;
    case 'F': put_number(o, f->millisecond, 3, no_fill); break;
    case 'H': put_number(o, f->hour, 2, no_fill); break;
    case 'I': {
        int32_t h = (f->hour % 12 + 12) % 12;
        put_number(o, h == 0 ? 12 : h, 2, no_fill);
        break;
    }
    case 'j': put_number(o, f->day_of_year, 3, no_fill); break;  // counted from 0
    case 'm': put_number(o, (int64_t)f->month + 1, 2, no_fill); break;
    case 'M': put_number(o, f->minute, 2, no_fill); break;
    case 'p': put_text(o, f->hour < 12 ? "AM" : "PM", whole); break;
    case 'S': put_number(o, f->second, 2, no_fill); break;
    case 'w': put_number(o, f->weekday, 1, no_fill); break;
    case 'y': put_number(o, f->year, 2, no_fill); break;
    case 'Y': put_number(o, f->year, 0, no_fill); break;
    case 'z': put_zone(o, 1, no_fill); break;
    case 'Z': put_zone(o, 0, no_fill); break;
    case '%': put_byte(o, '%'); break;
    default: break;  // unknown conversions produce nothing
    }
}

size_t Date_Format(char *destination, size_t size, const char *format, const DateFields *fields)
{
    FormatOut o = {destination, size, 0};
    for (const char *s = format; *s; s++) {
        if (*s != '%') {
            put_byte(&o, *s);
            continue;
        }
        int no_fill = s[1] == '#';
        s += no_fill;
        if (!s[1])
            break;
        put_conversion(&o, *++s, no_fill, fields);
    }
    if (!destination)
        return o.length;
    if (o.length < size) {
        destination[o.length] = 0;
        return o.length;
    }
    if (size > 0)
        destination[size - 1] = 0;  // what fitted, terminated, though the result is 0
    return 0;
}
