// auto_cruise_schedule.h: when auto-cruise runs by itself, the timed
// notification that starts the launcher then, and the unattended run
// after such a start.
//
// The schedule is ten numbers in the profile section "Autocruise". At
// shut-down the engine host asks for the next run time and registers two
// notifications for the launcher (a dialog at hh:mm:ss, a silent start at
// hh:mm:05) or removes them; the launcher then starts the browser with
// "AppRunAtTime", and the start-up calls RunAutoCruiseAtStart.
#pragma once

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>

#include "port/notifications.h"

// The schedule's values, in profile order (each truncated to 16 bits).
struct AutoCruiseSchedule {
    uint16_t isset = 0;    // 1 = on
    uint16_t hour = 0;     // 0..23
    uint16_t minute = 0;   // 0..59
    uint16_t dow[7] = {};  // dow[0] Monday .. dow[6] Sunday: 1 = run that day
};

// The profile section and its value names, in order.
extern const char kAutoCruiseSection[];   // "Autocruise"
extern const char *const kAutoCruiseValueNames[10];

// The launcher notification's dialog texts and the second (silent)
// notification's seconds.
extern const char kWakeUpTitle[];   // "WakeUp Notification!"
extern const char kWakeUpText[];    // "Do Auto-Cruising"
enum : int { WAKE_UP_SILENT_SECOND = 5 };

void ReadAutoCruiseSchedule(AutoCruiseSchedule *schedule);
void WriteAutoCruiseSchedule(const AutoCruiseSchedule &schedule);

// The next run at or after `now` (seconds since 1970) in local time: 1
// with *out set, 0 when the schedule is off, names no weekday, or holds an
// hour or minute out of range. Days are stepped in local calendar days,
// so the run stays at hh:mm local across daylight-saving changes.
int NextAutoCruiseTime(const AutoCruiseSchedule &schedule, time_t now, SYSTEMTIME *out);
// The same from the stored schedule and the current time.
int ComputeNextAutoCruiseTime(SYSTEMTIME *out);

// Removes every registered notification whose application and arguments
// equal these (without regard to case): 1, or 0 when the notifications
// cannot be listed.
int ClearAutoCruiseNotifications(const QString &application, const QString &arguments);
// Replaces those notifications by the pair at `start`: 1.
int ScheduleAutoCruiseWakeUp(const QString &application, const QString &arguments, const SYSTEMTIME &start);
// At shut-down: registers the next run for the launcher at `launcherPath`
// (taken from the program folder), or removes the notifications when none
// is due.
void ScheduleAutoCruise(const QString &launcherPath, const QString &arguments);
// The application string registered for a launcher path: the path in
// double quotes.
QString AutoCruiseApplicationString(const QString &launcherPath);
// The engine host's hook (BrowserHost_SetAutoCruise) bound to the above.
void AutoCruise_BindHostSchedule();

// The keep-awake timer's callback during a timed run.
void KeepAwakeTimerProc();

// What RunAutoCruiseAtStart needs of the main window. Every member must
// be set.
struct AutoCruiseStartHost {
    std::function<void(int ms)> sleep;              // blocks the thread
    std::function<void(bool on)> keep_awake;        // timer 1234 every second with KeepAwakeTimerProc
    std::function<void()> set_timed_start;          // the window's timed-start flag = 1
    std::function<void()> run;                      // command 32923, returns when the run is over
    std::function<int()> keep_running;              // the window's keep-running flag
    std::function<void()> post_quit;                // quit message, exit code 0
};
enum : int { AUTO_CRUISE_START_DELAY_MS = 10000, KEEP_AWAKE_TIMER = 1234, KEEP_AWAKE_PERIOD_MS = 1000 };
// Runs one unattended auto-cruise after a timed start, then quits unless
// the run asked to keep running: 0.
int RunAutoCruiseAtStart(const AutoCruiseStartHost &host);
