// auto_cruise_schedule_test.cpp: the next run time against Python's
// zoneinfo (also across both daylight-saving changes), the launcher
// notifications in the registry store with a recording scheduler, and the
// run after a timed start with a scripted main window.
#include "shell/features/auto_cruise_schedule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "port/folders.h"
#include "port/profile.h"
#include "port/registry.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// Used both as TZ for this process and as an argument to the Python script, so the two sides
// compute in the same zone.
const char kZone[] = "Europe/Berlin";

// Local time text in kZone to seconds since 1970.
time_t local_seconds(const char *text)
{
    struct tm t = {};
    EXPECT_TRUE(strptime(text, "%Y-%m-%d %H:%M:%S", &t)) << text;
    // -1 lets mktime work out from TZ whether daylight saving applies: 07:30 is 06:30 UTC on
    // 2026-03-23 but 05:30 UTC on 2026-03-30. It gives Berlin time only while LocalZone has set
    // the zone.
    t.tm_isdst = -1;
    return mktime(&t);
}

// The weekday comes last and counts from Sunday as 0, unlike the Monday-first flags of the
// schedule. Milliseconds are left out and so are not compared.
std::string text_of(const SYSTEMTIME &s)
{
    char out[64];
    snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u %u", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute,
             s.wSecond, s.wDayOfWeek);
    return out;
}

// Gives its answer in the form of text_of, or "none", so that it can be compared directly with the
// result of NextAutoCruiseTime.
std::string oracle(time_t now, const AutoCruiseSchedule &s)
{
    // The script gets no argument for isset, so a schedule that is off has to be answered here.
    if (!s.isset)
        return "none";
    std::string command = "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/auto_cruise_next.py " + kZone +
                          " " + std::to_string((long long)now) + " " + std::to_string(s.hour) + " " +
                          std::to_string(s.minute);
    for (uint16_t d : s.dow)
        command += " " + std::to_string(d);
    std::string out = CommandOutput(command);
    // The line end printed by the script would otherwise make equal times compare as different.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Sets the zone for the whole process and puts the earlier one back afterwards, so other tests in
// the same program are not affected.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *old = getenv("TZ");
        // Remembered apart from the text, so that a TZ that was not set is removed again and not
        // left as an empty string.
        had_ = old != nullptr;
        // Copied, because the pointer from getenv may no longer hold the old value once setenv has
        // run.
        if (old)
            old_ = old;
        setenv("TZ", kZone, 1);
        // Makes the C library take up the new TZ now; localtime_r, for one, need not look at it
        // again by itself.
        tzset();
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had_ = false;
    std::string old_;
};

// Day flags, Monday first.
AutoCruiseSchedule schedule(uint16_t isset, uint16_t hour, uint16_t minute, const char *days)
{
    AutoCruiseSchedule s;
    s.isset = isset;
    s.hour = hour;
    s.minute = minute;
    // days needs seven characters; anything other than '1' counts as off.
    for (int i = 0; i < 7; i++)
        s.dow[i] = days[i] == '1';
    return s;
}

// Each result is checked against the text in the table and against Python, so an error would have
// to be in all of them to pass unseen.
TEST_F(LocalZone, NextRunMatchesZoneinfo)
{
    // From 2026-03-23 07:30:01 to the run on 2026-03-30 are 601199 seconds: seven days less the
    // hour lost in spring and the one second already past. Adding whole days as 86400 seconds
    // would land on 08:30, so the clock time must be kept and not the distance.
    struct Case {
        const char *now;
        AutoCruiseSchedule s;
        const char *expect;   // local time and weekday, or "none"
    } cases[] = {
        // Monday only at 07:30: the very second stays today, one later is next week
        // (across the spring change, still 07:30 local).
        {"2026-03-23 07:30:00", schedule(1, 7, 30, "1000000"), "2026-03-23 07:30:00 1"},
        {"2026-03-23 07:30:01", schedule(1, 7, 30, "1000000"), "2026-03-30 07:30:00 1"},
        // Across the autumn change.
        {"2026-10-19 08:00:00", schedule(1, 7, 30, "1000000"), "2026-10-26 07:30:00 1"},
        // The change days themselves.
        {"2026-10-24 12:00:00", schedule(1, 7, 30, "0000011"), "2026-10-25 07:30:00 0"},
        {"2026-03-28 12:00:00", schedule(1, 7, 30, "0000001"), "2026-03-29 07:30:00 0"},
        // Late in the day to the next day; the year's end.
        {"2026-12-31 23:56:00", schedule(1, 23, 55, "1111111"), "2027-01-01 23:55:00 5"},
        // No weekday, schedule off, values out of range: no run.
        {"2026-03-23 07:00:00", schedule(1, 7, 30, "0000000"), "none"},
        {"2026-03-23 07:00:00", schedule(0, 7, 30, "1111111"), "none"},
        {"2026-03-23 07:00:00", schedule(1, 24, 0, "1111111"), "none"},
        {"2026-03-23 07:00:00", schedule(1, 7, 60, "1111111"), "none"},
        {"2026-03-23 07:00:00", schedule(1, 65535, 0, "1111111"), "none"},
    };
    for (const Case &c : cases) {
        time_t now = local_seconds(c.now);
        SYSTEMTIME out;
        int found = NextAutoCruiseTime(c.s, now, &out);
        // out is read only when a time was found; for "none" it may hold nothing usable.
        std::string ours = found ? text_of(out) : "none";
        EXPECT_EQ(c.expect, ours) << c.now;
        EXPECT_EQ(oracle(now, c.s), ours) << c.now;
    }
}

// Records what the scheduler is asked.
struct Recorder {
    // Starts and stops go into one list, so the tests can check their order against each other as
    // well as their number.
    std::vector<std::string> calls;
    // A static function with a context pointer, since the scheduler is handed over as plain
    // functions; the context is the Recorder. Returning true reports that the notification was
    // taken.
    static bool start(void *context, uint32_t handle, const UserNotification &n)
    {
        static_cast<Recorder *>(context)->calls.push_back("start " + std::to_string(handle) +
                                                          (n.dialog ? " dialog" : " silent"));
        return true;
    }
    static void stop(void *context, uint32_t handle)
    {
        static_cast<Recorder *>(context)->calls.push_back("stop " + std::to_string(handle));
    }
};

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // Closed before QV_HOME changes, so that a store opened by an earlier test is not used on;
        // the next access then opens one in this test's own folder.
        Registry_Close();
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Profile_SetRegistryKey(QStringLiteral("Brenholt"), QStringLiteral("QVB35"));
        // The scheduler points to recorder_, a member of the fixture, which is why TearDown
        // removes it before the fixture is destroyed.
        NotificationScheduler s = {&recorder_, Recorder::start, Recorder::stop};
        Notify_SetScheduler(&s);
    }
    void TearDown() override
    {
        Notify_SetScheduler(nullptr);
        Profile_SetRegistryKey(QString(), QString());
        Registry_Close();
    }

    // Every registered notification as "application|arguments|time|dialog".
    static std::vector<std::string> table()
    {
        std::vector<uint32_t> handles;
        EXPECT_TRUE(Notify_GetHandles(&handles));
        std::vector<std::string> rows;
        for (uint32_t h : handles) {
            UserNotification n;
            EXPECT_TRUE(Notify_Get(h, &n));
            char time[32];
            // Only the time of day goes into the row, so these tests do not check the date, which
            // for a schedule depends on the day they run.
            snprintf(time, sizeof time, "%02u:%02u:%02u", n.start.wHour, n.start.wMinute, n.start.wSecond);
            rows.push_back((n.application + "|" + n.arguments).toStdString() + "|" + time + "|" +
                           (n.dialog ? (n.title + "/" + n.text).toStdString() : "silent"));
        }
        return rows;
    }

    QTemporaryDir home_;
    Recorder recorder_;
};

TEST_F(Notifications, WakeUpPairReplacesOnlyItsOwn)
{
    const QString app = QStringLiteral("\"/opt/qv/QVLauncher\"");
    const QString args = QStringLiteral("AppRunAtTime");
    // Another program's notification with the same application but other
    // arguments, and an older pair of ours written in another letter case.
    UserNotification other;
    // Shares the application with our pair and differs in the arguments, so it must survive:
    // matching by application alone would delete it.
    other.application = app;
    other.arguments = QStringLiteral("Other");
    other.start = SYSTEMTIME{2026, 1, 1, 1, 6, 0, 0, 0};
    ASSERT_EQ(1u, Notify_Set(other));
    UserNotification old = other;
    // Differs from our pair in letter case only and must be replaced, so both application and
    // arguments have to be compared without regard to case.
    old.application = QStringLiteral("\"/OPT/QV/qvlauncher\"");
    old.arguments = QStringLiteral("apprunattime");
    ASSERT_EQ(2u, Notify_Set(old));

    // Tuesday, 24 March 2026, 07:30:12.250; the third value is the weekday. The odd seconds show
    // how the two times of the pair are made: the dialog keeps second 12, while the silent one is
    // set to second 5 of the same minute, not to five seconds later.
    SYSTEMTIME at{2026, 3, 2, 24, 7, 30, 12, 250};
    EXPECT_EQ(1, ScheduleAutoCruiseWakeUp(app, args, at));
    std::vector<std::string> expect = {
        "\"/opt/qv/QVLauncher\"|Other|06:00:00|silent",
        "\"/opt/qv/QVLauncher\"|AppRunAtTime|07:30:12|WakeUp Notification!/Do Auto-Cruising",
        "\"/opt/qv/QVLauncher\"|AppRunAtTime|07:30:05|silent",
    };
    EXPECT_EQ(expect, table());
    // A second registration leaves one pair.
    EXPECT_EQ(1, ScheduleAutoCruiseWakeUp(app, args, at));
    // The table would have five rows if the second call had not removed the first pair.
    EXPECT_EQ(expect, table());
    // Handles 1 and 2 are the two set by hand. The first registration stops 2 and starts 3 and 4,
    // the second stops those and starts 5 and 6. Old ones are stopped before new ones start,
    // numbers are not used again, and handle 1 is never stopped.
    std::vector<std::string> calls = {"start 1 silent", "start 2 silent", "stop 2",         "start 3 dialog",
                                      "start 4 silent", "stop 3",         "stop 4",         "start 5 dialog",
                                      "start 6 silent"};
    EXPECT_EQ(calls, recorder_.calls);
}

// The browser's engine starting and stopping, as the program runs it.
void RunAndStopTheEngine()
{
    // The function returns void because ASSERT_TRUE needs that. A failed Init leaves only this
    // helper, and the caller goes on to its own checks.
    TestApp();
    CBrowserPref pref;
    pref.SetDefaults();
    pref.TankMainTankKB = 16384;
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    host.Term();
}

TEST_F(Notifications, ShutDownRegistersFromTheScheduleAndTheProgramFolder)
{
    // From here on the host works with the stored schedule when the engine is run and stopped; the
    // tests change that schedule and then look at the table.
    AutoCruise_BindHostSchedule();
    const QString launcher = QDir(Port_ProgramFolder()).filePath(QStringLiteral("QVLauncher"));
    // The quotes are part of the registered application, so a program folder with a blank in its
    // path stays one word.
    const QString app = '"' + launcher + '"';
    // Every day at 07:30: a pair for the launcher beside the program.
    WriteAutoCruiseSchedule(schedule(1, 7, 30, "1111111"));
    RunAndStopTheEngine();
    std::vector<std::string> rows = table();
    ASSERT_EQ(2u, rows.size());
    // With a schedule on the full minute the dialog is at second 0 and the silent notification at
    // second 5.
    EXPECT_EQ((app + "|AppRunAtTime|07:30:00|WakeUp Notification!/Do Auto-Cruising").toStdString(), rows[0]);
    EXPECT_EQ((app + "|AppRunAtTime|07:30:05|silent").toStdString(), rows[1]);
    // The schedule off, then on without a weekday: none left.
    for (AutoCruiseSchedule s : {schedule(0, 7, 30, "1111111"), schedule(1, 7, 30, "0000000")}) {
        // A pair is registered first, so that the empty table further down shows a removal and not
        // merely that nothing was ever there.
        RunAndStopTheEngine();
        ASSERT_EQ(2u, table().size());
        WriteAutoCruiseSchedule(s);
        RunAndStopTheEngine();
        EXPECT_TRUE(table().empty());
        // Switched on again so that the next round can register its pair.
        WriteAutoCruiseSchedule(schedule(1, 7, 30, "1111111"));
    }
    // The binding is not part of the fixture and would otherwise stay in force for later tests.
    BrowserHost_SetAutoCruise(nullptr);
}

TEST_F(Notifications, ScheduleValuesRoundTripAndTruncate)
{
    AutoCruiseSchedule in = schedule(1, 23, 55, "1010101");
    WriteAutoCruiseSchedule(in);
    AutoCruiseSchedule out;
    ReadAutoCruiseSchedule(&out);
    EXPECT_EQ(0, memcmp(&in, &out, sizeof in));
    // Values are read as 16 bits; missing ones read as 0.
    ASSERT_TRUE(WriteProfileInt(QStringLiteral("Autocruise"), QStringLiteral("hour"), 0x10007));
    // dow6 was written as 1 above, from the last character of "1010101", so reading 0 shows that
    // the value is really gone.
    ASSERT_TRUE(WriteProfileString(QStringLiteral("Autocruise"), QStringLiteral("dow6"), QString()));
    ReadAutoCruiseSchedule(&out);
    EXPECT_EQ(7, out.hour);
    EXPECT_EQ(0, out.dow[6]);
}

// The machine is kept awake from before the timed start is marked until the run has returned, and
// is released whether or not the browser stays. Quitting comes last and only when keep_running
// answers 0.
TEST(RunAtStart, QuitsUnlessTheRunKeepsTheBrowser)
{
    for (int keep : {0, 1}) {
        std::vector<std::string> calls;
        AutoCruiseStartHost host;
        // The wait is only recorded, so the 10 seconds do not slow the test.
        host.sleep = [&](int ms) { calls.push_back("sleep " + std::to_string(ms)); };
        host.keep_awake = [&](bool on) { calls.push_back(on ? "awake on" : "awake off"); };
        host.set_timed_start = [&] { calls.push_back("timed"); };
        host.run = [&] { calls.push_back("run"); };
        // Asked through a callback because the run itself can change the answer, so it counts
        // after the run and not before.
        host.keep_running = [&] { return keep; };
        host.post_quit = [&] { calls.push_back("quit"); };
        EXPECT_EQ(0, RunAutoCruiseAtStart(host));
        std::vector<std::string> expect = {"sleep 10000", "awake on", "timed", "run", "awake off"};
        if (!keep)
            expect.push_back("quit");
        EXPECT_EQ(expect, calls) << keep;
    }
}

} // namespace
