// date_test.cpp: Date objects. The clipping of time values (the 8.64e15 ms
// limit, day counts beyond 32 bits) through the C++ interface; scripts run
// by qvjs for the edge cases, the texts under two fixed zones, and beside
// node (the oracle) for local fields in a zone with daylight saving and for
// a grid of calendar fields; faketime for the current time.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/script/script_date.h"
#include "globals_support.h"
#include "support/command_output.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

class DateTest : public EngineTest {
protected:
    std::string Write(const std::string &name, const std::string &text)
    {
        std::string path = TestHost_TempDir() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The lines qvjs prints running the script under the zone.
    std::vector<std::string> Qvjs(const std::string &zone, const std::string &script,
                                  const std::string &prefix = "", const std::string &options = "")
    {
        std::string path = Write("date_qvjs.js", script);
        int status = -1;
        std::vector<std::string> lines = CommandLines(
            "env TZ='" + zone + "' " + prefix + TestPaths_Tools() + "/qvjs " + options + path + " 2>&1", &status);
        EXPECT_EQ(0, status) << "qvjs failed";
        return lines;
    }

    // The lines node prints running the script (with the same print) under the zone.
    std::vector<std::string> Node(const std::string &zone, const std::string &script)
    {
        std::string path = Write("date_node.js",
                                 "const print = (...a) => console.log(a.map(String).join(' '));\n" + script);
        int status = -1;
        std::vector<std::string> lines = CommandLines("env TZ='" + zone + "' node " + path + " 2>&1", &status);
        EXPECT_EQ(0, status) << "node (Debian package nodejs) is the oracle of this test";
        return lines;
    }
};

// One print per expression, an exception printed as "throw NAME: MESSAGE".
std::string PrintEach(const std::vector<std::string> &expressions)
{
    std::string script;
    for (const std::string &e : expressions)
        script += "try { print(" + e + "); } catch (e) { print('throw ' + e.name + ': ' + e.message); }\n";
    return script;
}

// ---------------------------------------------------------------------------
// Clipping through the C++ interface

TEST_F(DateTest, NumbersBeyondTheLimitAreInvalid)
{
    struct Case {
        double number;
        int valid;
        int32_t days;
        int32_t ms;
    } cases[] = {
        {0, 1, 0, 0},
        {8.64e15, 1, DATE_OBJ_MAX_DAY, 0},
        {-8.64e15, 1, DATE_OBJ_MIN_DAY, 0},
        {8.64e15 + 1, 0, 0, 0},
        {-8.64e15 - 1, 0, 0, 0},
        {1e18, 0, 0, 0},
        // Exactly 2^32 days: a 32-bit day count would wrap to the epoch.
        {4294967296.0 * 86400000.0, 0, 0, 0},
        {-4294967296.0 * 86400000.0, 0, 0, 0},
        // 2^31 days: the first day count a signed 32-bit word cannot hold.
        {2147483648.0 * 86400000.0, 0, 0, 0},
        {1.9, 1, 0, 1},          // truncated toward zero
        {-1.9, 1, -1, 86399999},
        {-86400000, 1, -1, 0},
        {NAN, 0, 0, 0},
        {INFINITY, 0, 0, 0},
        {-INFINITY, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        ScriptValue v = Script_Undefined();
        v.type = std::isnan(c.number) ? SCRIPT_NAN : c.number == INFINITY ? SCRIPT_INFINITY
                                      : c.number == -INFINITY              ? SCRIPT_NEG_INFINITY
                                                                           : SCRIPT_DOUBLE;
        v.number = c.number;
        DateTime t{7, 7};
        EXPECT_EQ(c.valid, DateObj_FromNumber(&v, nullptr, &t));
        if (!c.valid)
            continue;
        EXPECT_EQ(c.days, t.days);
        EXPECT_EQ(c.ms, t.ms);
        EXPECT_EQ(1, DateObj_InRange(&t));
        ScriptValue internal = Script_Undefined();
        internal.type = DATE_OBJ_TAG;
        internal.integer = t.days;
        internal.index = t.ms;
        EXPECT_EQ(1, DateObj_CheckInternal(&internal));
    }
}

TEST_F(DateTest, RangeAndInternalValueChecks)
{
    struct Case {
        int32_t days, ms;
        int in_range;
    } cases[] = {
        {DATE_OBJ_MAX_DAY, 0, 1},        {DATE_OBJ_MAX_DAY, 1, 0},      {DATE_OBJ_MAX_DAY - 1, 86399999, 1},
        {DATE_OBJ_MIN_DAY, 0, 1},        {DATE_OBJ_MIN_DAY - 1, 86399999, 0}, {INT32_MAX, 0, 0},
        {INT32_MIN, 0, 0},
    };
    for (const Case &c : cases) {
        DateTime t{c.days, c.ms};
        EXPECT_EQ(c.in_range, DateObj_InRange(&t)) << c.days << " " << c.ms;
        ScriptValue internal = Script_Undefined();
        internal.type = DATE_OBJ_TAG;
        internal.integer = c.days;
        internal.index = c.ms;
        EXPECT_EQ(c.in_range, DateObj_CheckInternal(&internal));
    }
    ScriptValue v = Script_Undefined();
    v.type = SCRIPT_NAN;
    EXPECT_EQ(1, DateObj_CheckInternal(&v));
    v = Script_Int(0);
    EXPECT_EQ(0, DateObj_CheckInternal(&v));  // a number is no internal value of a date
    v.type = DATE_OBJ_TAG;
    v.index = DATE_MS_PER_DAY;  // milliseconds past the day
    EXPECT_EQ(0, DateObj_CheckInternal(&v));
}

// The natives that make strings, each run with every allocation failing in
// turn: the text (or the parse's number) or the out-of-memory state, and no
// block left behind (the host's check at tear-down).
class DateNativeTest : public GlobalsFixture {};

TEST_F(DateNativeTest, TextsAndParseUnderFailingAllocations)
{
    int32_t date = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, date);
    Script_SetClass(engine, date, &DateObjClass);
    ScriptValue internal = Script_Undefined();
    internal.type = DATE_OBJ_TAG;
    internal.integer = 11016;  // 2000-02-29
    internal.index = 45296789;  // 12:34:56.789
    Script_SetInternalValue(engine, date, &internal);
    struct Case {
        const char *method;
        const char *text;
    } cases[] = {
        {"toString", "Tue Feb 29 12:34:56 UTC 2000"},
        {"toLocaleString", "Tuesday, February 29, 2000 12:34:56"},
        {"toUTCString", "Tue, 29 Feb 2000 12:34:56 UTC"},
    };
    for (const Case &c : cases) {
        ScriptNative native = nullptr;
        for (int32_t i = 0; i < DateObjMethodCount; i++)
            if (std::string(DateObjMethods[i].name) == c.method)
                native = DateObjMethods[i].descriptor.native;
        ASSERT_NE(nullptr, native) << c.method;
        int results = 0;
        int failures = FailEachAllocation([&] {
            NativeOutcome o = CallIn(realm, native, {}, date);
            if (o.kind == NativeOutcome::RESULT) {
                EXPECT_EQ(c.text, o.text) << c.method;
                results++;
            } else {
                EXPECT_EQ(NativeOutcome::FATAL, o.kind) << c.method;
            }
        });
        EXPECT_GT(failures, 0) << c.method;
        EXPECT_GT(results, 0) << c.method;
    }
    ScriptValue text = Text("Tue Feb 29 12:34:56 UTC 2000");
    int failures = FailEachAllocation([&] {
        NativeOutcome o = CallIn(realm, DateObj_Parse, {text});
        if (o.kind == NativeOutcome::RESULT) {
            ASSERT_EQ(SCRIPT_DOUBLE, o.value.type);
            EXPECT_EQ(951827696000.0, o.value.number);
        } else {
            EXPECT_EQ(NativeOutcome::FATAL, o.kind);
        }
    });
    EXPECT_GT(failures, 0);
    // A receiver of another class is refused whatever the allocations do.
    int32_t plain = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, plain);
    Script_SetClass(engine, plain, &ScriptObjectClass);
    NativeOutcome o = CallIn(realm, DateObj_UTC, {Script_Int(2000), Script_Int(1), Script_Int(29)});
    ASSERT_EQ(NativeOutcome::RESULT, o.kind);
    EXPECT_EQ(951782400000.0, o.value.number);
    o = CallIn(realm, DateObjMethods[0].descriptor.native, {}, plain);
    ASSERT_EQ(NativeOutcome::THREW, o.kind);
    ASSERT_NE(nullptr, ErrorOf(Script_ObjectValue(engine, o.object)));
    EXPECT_EQ("Object is used with an inappropriate method.", ErrorOf(Script_ObjectValue(engine, o.object))->message);
    Script_RefObject(engine, plain, -1);
    Script_RefObject(engine, date, -1);
}

// ---------------------------------------------------------------------------
// Scripts under qvjs

// The rows with a zero bias. Where node differs, the row follows this
// engine's defined behaviour: Date.UTC() is -2208988800000 (the year slot's
// default 0 becomes 1900), new Date(undefined) is the epoch, the texts have
// their own formats and an invalid date's text is "NaN".
TEST_F(DateTest, EdgeCasesInUtc)
{
    // Why node's answer differs, for the rows where it does.
    const char *const TEXT = "the texts follow this engine's formats";
    const char *const DEFINED = "this engine's defined value";
    const char *const LATER = "a later edition's rule (Date.prototype is no date; a date argument gives its time)";
    const char *const MESSAGE = "the error's message";
    struct Row {
        const char *expression;
        const char *result;
        const char *node_differs = nullptr;
    } rows[] = {
        {"new Date(0).toString()", "Thu Jan 01 00:00:00 UTC 1970", TEXT},
        {"new Date(0).toUTCString()", "Thu, 01 Jan 1970 00:00:00 UTC", TEXT},
        {"new Date(0).toGMTString()", "Thu, 01 Jan 1970 00:00:00 UTC", TEXT},
        {"new Date(0).toLocaleString()", "Thursday, January 01, 1970 00:00:00", TEXT},
        {"new Date(0).toLocaleDateString()", "Thursday, January 01, 1970", TEXT},
        {"new Date(0).toLocaleTimeString()", "00:00:00", TEXT},
        {"new Date(0).toDateString()", "Thu Jan 01 1970"},
        {"new Date(0).toTimeString()", "00:00:00 UTC", TEXT},
        {"new Date(0).getTimezoneOffset()", "0"},
        {"new Date(0).getDay()", "4"},
        {"Date.UTC(2000, 0, 1)", "946684800000"},
        {"Date.UTC(99, 11, 31)", "946598400000"},
        {"Date.UTC(2000, 0, 32)", "949363200000"},
        {"Date.UTC(2000, 13, 1)", "980985600000"},
        {"Date.UTC()", "-2208988800000", DEFINED},
        {"Date.UTC(2000, 0, 1, 0, 0, 0, 0.9)", "946684800000"},
        {"Date.UTC(2000, NaN)", "NaN"},
        {"Date.UTC(2000, 0, Infinity)", "NaN"},
        {"Date.UTC(1e7, 0)", "NaN"},
        // A year past 32 bits does not wrap into a valid one.
        {"Date.UTC(4294969296, 0, 1)", "NaN"},
        {"new Date(4294969296, 0, 1).getTime()", "NaN"},
        {"new Date(0).setUTCFullYear(4294969296)", "NaN"},
        {"Date.UTC(275760, 8, 13)", "8640000000000000"},
        {"Date.UTC(275760, 8, 13, 0, 0, 0, 1)", "NaN"},
        {"Date.UTC(-271821, 3, 20)", "-8640000000000000"},
        {"Date.UTC(-271821, 3, 19, 23, 59, 59, 999)", "NaN"},
        {"new Date(2000, 0, 1, 25).toUTCString()", "Sun, 02 Jan 2000 01:00:00 UTC", TEXT},
        {"new Date(2000, 0, 0).toUTCString()", "Fri, 31 Dec 1999 00:00:00 UTC", TEXT},
        {"new Date(2000, 0).getTime()", "946684800000"},
        {"new Date(NaN).getTime()", "NaN"},
        {"new Date(NaN).toString()", "NaN", TEXT},
        {"new Date(NaN).setFullYear(2000)", "946684800000"},
        {"(function () { var d = new Date(NaN); d.setFullYear(2000); return d.toUTCString() })()",
         "Sat, 01 Jan 2000 00:00:00 UTC", TEXT},
        {"new Date(NaN).setMonth(1)", "NaN"},
        {"(function () { var d = new Date(0); return d.setMonth() + ' ' + d.getTime() })()", "NaN NaN"},
        // setTime and the constructor clip alike.
        {"(function () { var d = new Date(0); return d.setTime(8.64e15) + ' ' + d.getTime() })()",
         "8640000000000000 8640000000000000"},
        {"(function () { var d = new Date(0); return d.setTime(8.64e15 + 1) + ' ' + d.getTime() })()", "NaN NaN"},
        {"new Date(8.64e15).toUTCString()", "Sat, 13 Sep 275760 00:00:00 UTC", TEXT},
        {"new Date(8.64e15 + 1).getTime()", "NaN"},
        {"new Date(-8.64e15 - 1).getTime()", "NaN"},
        {"new Date(1e18).getTime()", "NaN"},
        {"new Date(4294967296 * 86400000).getTime()", "NaN"},
        {"new Date(1e18).toString()", "NaN", TEXT},
        {"new Date(0).setUTCMilliseconds(8.64e15 + 1)", "NaN"},
        {"new Date(8.64e15).setUTCMilliseconds(1)", "NaN"},
        {"new Date(0).setFullYear(1e9)", "NaN"},
        {"Date.parse('Sep 13 275760 00:00 UTC')", "8640000000000000"},
        {"Date.parse('Sep 14 275760 00:00 UTC')", "NaN"},
        {"new Date('Sep 14 275760 00:00 UTC').getTime()", "NaN"},
        {"new Date(1.9).getTime() + ' ' + new Date(-1.9).getTime()", "1 -1"},
        {"new Date(undefined).getTime()", "0", DEFINED},
        {"new Date(null).getTime()", "0"},
        {"new Date(true).getTime()", "1"},
        {"new Date('x').getTime()", "NaN"},
        {"(function () { var d = new Date(2000, 0, 1); d.setDate(5, 7); return d.getDate() + ' ' + d.getHours() })()",
         "5 0"},
        {"(function () { var d = new Date(2000, 0, 1); d.setHours(1, 2, 3, 4, 5); return d.toUTCString() + ' ' + "
         "d.getMilliseconds() })()",
         "Sat, 01 Jan 2000 01:02:03 UTC 4", TEXT},
        {"(function () { var d = new Date(2000, 5, 5); d.setYear(99); return d.getFullYear() })()", "1999"},
        {"(function () { var d = new Date(2000, 5, 5); d.setFullYear(99); return d.getFullYear() })()", "99"},
        {"new Date(2008, 5, 1).getYear()", "108"},
        {"typeof Date(1, 2) + ' ' + typeof Date()", "string string"},
        {"Date.prototype.getTime()", "NaN", LATER},
        {"Date.prototype.toString()", "NaN", LATER},
        {"Date.prototype.getTime.call({})", "throw TypeError: Object is used with an inappropriate method.", MESSAGE},
        {"Date.prototype.setHours.call(Date, 1)", "throw TypeError: Function is used with an inappropriate method.", MESSAGE},
        {"new Date(0) + 1", "Thu Jan 01 00:00:00 UTC 19701", TEXT},
        {"new Date(5) - 0", "5"},
        {"new Date(new Date(5)).getTime()", "0", LATER},  // through its text, which has no milliseconds
        {"Date.parse(new Date(123456789000).toString())", "123456789000"},
        {"Object.prototype.toString.call(new Date(0))", "[object Date]"},
        {"Date.length + ' ' + Date.UTC.length + ' ' + Date.parse.length + ' ' + Date.prototype.setHours.length",
         "7 7 1 4"},
        {"new Date(0).constructor === Date", "true"},
        {"new Date(-1).toUTCString()", "Wed, 31 Dec 1969 23:59:59 UTC", TEXT},
        {"new Date(Date.UTC(-1, 0, 1)).toUTCString()", "Fri, 01 Jan -1 00:00:00 UTC", TEXT},
        // Arguments convert in order, once each, before anything is set.
        {"(function () { var s = ''; var d = new Date(0); d.setUTCHours({valueOf: function () { s += 'h'; return 1 }},"
         " {valueOf: function () { s += 'm'; return 2 }}); return s + ' ' + d.getTime() })()",
         "hm 3720000"},
        {"(function () { var s = ''; new Date(0).setUTCSeconds(1, 2, {valueOf: function () { s += 'x'; return 0 }});"
         " return s })()",
         ""},
        {"new Date({valueOf: function () { return 7 }, toString: function () { return '8' }}).getTime()", "7"},
        {"new Date({valueOf: function () { return 7 }}).getTime()", "7"},
    };
    std::vector<std::string> expressions;
    for (const Row &r : rows)
        expressions.push_back(r.expression);
    std::string script = PrintEach(expressions);
    std::vector<std::string> lines = Qvjs("UTC", script);
    ASSERT_EQ(std::size(rows), lines.size());
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(rows[i].result, lines[i]) << rows[i].expression;
    // The same with a collection before every allocation and every movable
    // block moved at each one.
    EXPECT_EQ(lines, Qvjs("UTC", script, "", "--gc-every --move-every "));
    // node agrees on every row but the listed ones, and differs on those.
    std::vector<std::string> node = Node("UTC", script);
    ASSERT_EQ(std::size(rows), node.size());
    for (size_t i = 0; i < node.size(); i++) {
        if (rows[i].node_differs)
            EXPECT_NE(rows[i].result, node[i]) << rows[i].expression << " (listed: " << rows[i].node_differs << ")";
        else
            EXPECT_EQ(rows[i].result, node[i]) << rows[i].expression << " (node)";
    }
}

// The texts and the offset with a zero bias and with local time nine hours
// ahead of UTC, byte for byte.
TEST_F(DateTest, TextsUnderBothBiases)
{
    struct Row {
        const char *expression;
        const char *utc;
        const char *ahead;
    } rows[] = {
        {"new Date(0).toString()", "Thu Jan 01 00:00:00 UTC 1970", "Thu Jan 01 09:00:00 UTC+0900 1970"},
        {"new Date(0).toTimeString()", "00:00:00 UTC", "09:00:00 UTC+0900"},
        {"new Date(0).toDateString()", "Thu Jan 01 1970", "Thu Jan 01 1970"},
        {"new Date(0).toLocaleString()", "Thursday, January 01, 1970 00:00:00",
         "Thursday, January 01, 1970 09:00:00"},
        {"new Date(0).toLocaleTimeString()", "00:00:00", "09:00:00"},
        {"new Date(0).toUTCString()", "Thu, 01 Jan 1970 00:00:00 UTC", "Thu, 01 Jan 1970 00:00:00 UTC"},
        {"new Date(0).getTimezoneOffset()", "0", "-540"},
        {"new Date(Date.UTC(1999, 11, 31, 20)).toString()", "Fri Dec 31 20:00:00 UTC 1999",
         "Sat Jan 01 05:00:00 UTC+0900 2000"},
        {"new Date(Date.UTC(1999, 11, 31, 20)).toLocaleDateString()", "Friday, December 31, 1999",
         "Saturday, January 01, 2000"},
        {"new Date(Date.UTC(1999, 11, 31, 20)).getDay() + ' ' + new Date(Date.UTC(1999, 11, 31, 20)).getUTCDay()",
         "5 5", "6 5"},
        {"new Date(1970, 0, 1, 9).getTime()", "32400000", "0"},
        {"new Date(1970, 0, 1, 9).getHours()", "9", "9"},
        {"Date.parse('Thu Jan 01 09:00:00 UTC+0900 1970')", "0", "0"},
        {"Date.parse('Jan 1 1970 09:00')", "32400000", "0"},
        {"Date.parse(new Date(2000, 1, 29, 12, 30).toString()) === new Date(2000, 1, 29, 12, 30).getTime()", "true",
         "true"},
        {"new Date(NaN).toString() + ' ' + new Date(NaN).getTimezoneOffset()", "NaN NaN", "NaN NaN"},
    };
    std::vector<std::string> expressions;
    for (const Row &r : rows)
        expressions.push_back(r.expression);
    std::vector<std::string> utc = Qvjs("UTC", PrintEach(expressions));
    std::vector<std::string> ahead = Qvjs("Etc/GMT-9", PrintEach(expressions));
    ASSERT_EQ(std::size(rows), utc.size());
    ASSERT_EQ(std::size(rows), ahead.size());
    for (size_t i = 0; i < std::size(rows); i++) {
        EXPECT_EQ(rows[i].utc, utc[i]) << rows[i].expression;
        EXPECT_EQ(rows[i].ahead, ahead[i]) << rows[i].expression;
    }
}

// In a zone with daylight saving, each date's local fields and offset are
// the ones in effect at that date, in winter and in summer (away from the
// changes), whether the date is made from local fields, from a time value
// or by a local setter.
TEST_F(DateTest, LocalFieldsWithDaylightSavingAgreeWithNode)
{
    const char *zone = "Europe/Berlin";
    const char *const fields[] = {
        "1985, 0, 15, 12, 30, 5, 250", "1985, 6, 15, 12, 30, 5, 250", "2000, 1, 29, 0, 0, 0, 0",
        "2000, 7, 1, 23, 59, 59, 999", "2021, 2, 1, 1, 0, 0, 0",      "2021, 5, 21, 22, 15, 0, 0",
        "2021, 11, 31, 23, 0, 0, 0",   "2024, 9, 1, 0, 30, 0, 0",     "2035, 6, 4, 4, 4, 4, 4",
        "2035, 1, 10, 10, 10, 10, 10", "1995, 4, 31, 0, 0, 0, 0",     "2010, 10, 15, 6, 0, 0, 0",
    };
    std::string script =
        "function show(d) {\n"
        "  print(d.getTime(), d.getFullYear(), d.getMonth(), d.getDate(), d.getDay(), d.getHours(),\n"
        "        d.getMinutes(), d.getSeconds(), d.getMilliseconds(), d.getTimezoneOffset(), d.getYear(),\n"
        "        d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCHours());\n"
        "}\n"
        "function set(y, mo, d, h, mi) {\n"
        "  var date = new Date(Date.UTC(y, mo, d));\n"
        "  print(date.setHours(h, mi), date.setDate(d + 3), date.setMonth(mo + 6), date.setFullYear(y - 1),\n"
        "        date.setMinutes(mi + 90), date.getHours());\n"
        "}\n";
    for (const char *f : fields) {
        script += "show(new Date(" + std::string(f) + "));\n";
        script += "show(new Date(Date.UTC(" + std::string(f) + ")));\n";
        script += "set(" + std::string(f) + ");\n";
    }
    std::vector<std::string> ours = Qvjs(zone, script);
    std::vector<std::string> node = Node(zone, script);
    ASSERT_EQ(3 * std::size(fields), node.size());
    EXPECT_EQ(node, ours);
    // The zone does have two offsets over these dates.
    std::string offsets;
    for (const std::string &line : node)
        offsets += line.find(" -60 ") != std::string::npos ? "w" : line.find(" -120 ") != std::string::npos ? "s" : "";
    EXPECT_NE(std::string::npos, offsets.find('w'));
    EXPECT_NE(std::string::npos, offsets.find('s'));
}

// Date.UTC and new Date over calendar fields in and beyond their ranges,
// with local time nine hours ahead: a deterministic sample of the grid
// (years 0 to 9999, months -13 to 25, days 0 to 32, hours -1 to 25) with
// its corners.
TEST_F(DateTest, CalendarGridAgreesWithNode)
{
    std::vector<std::string> rows;
    const int years[] = {0, 1, 99, 100, 1582, 1899, 1900, 1969, 1970, 2000, 2100, 9999};
    for (int year : years)
        for (int month : {-13, 0, 25})
            for (int day : {0, 32})
                for (int hour : {-1, 25})
                    rows.push_back(std::to_string(year) + ", " + std::to_string(month) + ", " +
                                   std::to_string(day) + ", " + std::to_string(hour));
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (int)((state >> 8) % n);
    };
    const int samples = 2000;
    for (int i = 0; i < samples; i++) {
        int year = next(10000), month = next(39) - 13, day = next(33), hour = next(27) - 1;
        rows.push_back(std::to_string(year) + ", " + std::to_string(month) + ", " + std::to_string(day) + ", " +
                       std::to_string(hour));
    }
    std::string script = "function row(y, m, d, h) { print(Date.UTC(y, m, d, h), new Date(y, m, d, h).getTime()); }\n";
    for (const std::string &r : rows)
        script += "row(" + r + ");\n";
    std::vector<std::string> node = Node("Etc/GMT-9", script);
    std::vector<std::string> ours = Qvjs("Etc/GMT-9", script);
    ASSERT_EQ(rows.size(), node.size());
    ASSERT_EQ(rows.size(), ours.size());
    int differing = 0;
    for (size_t i = 0; i < rows.size(); i++)
        if (node[i] != ours[i] && ++differing <= 10)
            ADD_FAILURE() << "row(" << rows[i] << "): node " << node[i] << ", qvjs " << ours[i];
    EXPECT_EQ(0, differing);
}

// faketime chooses the system's time: the constructor without arguments
// and Date called as a function read it, in both zones. The clock runs on
// from the chosen instant (and the engine refines it by its tick count), so
// the checks allow the rest of that hour.
TEST_F(DateTest, CurrentTimeFollowsFaketime)
{
    int status = -1;
    CommandOutput("faketime --help >/dev/null 2>&1", &status);
    ASSERT_EQ(0, status) << "faketime (Debian package faketime, tools/install-deps) fixes the clock here";
    // The sanitizer's allocator reads the monotonic clock while it holds its
    // lock, and libfaketime's first read allocates: its periodic release is
    // turned off so the two never meet.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string prefix = "ASAN_OPTIONS='" + std::string(asan && *asan ? std::string(asan) + ":" : "") +
                         "allocator_release_to_os_interval_ms=-1' faketime '2001-09-09 01:00:00 UTC' ";
    const std::string hour = "999997200000";  // 2001-09-09 01:00 UTC
    std::string script = "var now = new Date(), t = now.getTime(), text = Date();\n"
                         "print(t >= " + hour + " && t < " + hour + " + 3600000);\n"
                         "print(Date.parse(text) >= " + hour + " && Date.parse(text) < " + hour + " + 3600000);\n"
                         "print(now.toDateString(), now.getHours(), now.getTimezoneOffset(), typeof text);\n";
    std::vector<std::string> utc = Qvjs("UTC", script, prefix, "--system-clock ");
    std::vector<std::string> expected_utc = {"true", "true", "Sun Sep 09 2001 1 0 string"};
    EXPECT_EQ(expected_utc, utc);
    std::vector<std::string> ahead = Qvjs("Etc/GMT-9", script, prefix, "--system-clock ");
    std::vector<std::string> expected_ahead = {"true", "true", "Sun Sep 09 2001 10 -540 string"};
    EXPECT_EQ(expected_ahead, ahead);
    // Without faketime the same script sees another time.
    std::vector<std::string> real = Qvjs("UTC", script, "", "--system-clock ");
    ASSERT_EQ(3u, real.size());
    EXPECT_EQ("false", real[0]);
}

}  // namespace
