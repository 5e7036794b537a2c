// auto_cruise_schedule.cpp: the auto-cruise schedule, the next run time,
// the launcher notifications and the run after a timed start.
#include "shell/features/auto_cruise_schedule.h"

#include "port/profile.h"
#include "shell/host/browser_host.h"

// Turns a stored weekly schedule into launcher notifications and carries out the run that follows
// a timed start. AutoCruise_BindHostSchedule hands the hook table to the browser host, whose call
// ends in ScheduleAutoCruise. That reads the profile afresh, computes the next local run time, and
// either replaces the launcher's notification pair or removes it. RunAutoCruiseAtStart shares no
// state with this path and works purely through the callbacks it is given.
const char kAutoCruiseSection[] = "Autocruise";
const char *const kAutoCruiseValueNames[10] = {"isset", "hour", "minute", "dow0", "dow1",
                                               "dow2",  "dow3", "dow4",   "dow5", "dow6"};
const char kWakeUpTitle[] = "WakeUp Notification!";
const char kWakeUpText[] = "Do Auto-Cruising";

namespace {

// Index i follows kAutoCruiseValueNames, so reading and writing share one mapping: 3 gives dow[0]
// and 9 gives dow[6]. The caller must keep i within 0..9.
uint16_t *field(AutoCruiseSchedule *s, int i)
{
    if (i == 0)
        return &s->isset;
    if (i == 1)
        return &s->hour;
    if (i == 2)
        return &s->minute;
    return &s->dow[i - 3];
}

// The schedule field of a weekday counted from Sunday (tm_wday).
int dow_index(int wday) { return wday == 0 ? 6 : wday - 1; }

SYSTEMTIME system_time(const struct tm &t)
{
    // tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 becomes 2025 and
    // 1.
    return SYSTEMTIME{(uint16_t)(t.tm_year + 1900), (uint16_t)(t.tm_mon + 1), (uint16_t)t.tm_wday,
                      (uint16_t)t.tm_mday, (uint16_t)t.tm_hour, (uint16_t)t.tm_min, (uint16_t)t.tm_sec, 0};
}

// The engine host's hook, asked once as the engine stops.
void host_schedule(void *, const QString &program, const QString &argument) { ScheduleAutoCruise(program, argument); }

const AutoCruiseOps kHostSchedule = {nullptr, host_schedule};

} // namespace

void ReadAutoCruiseSchedule(AutoCruiseSchedule *schedule)
{
    // A missing value reads as 0, which leaves a schedule that was never stored switched off.
    for (int i = 0; i < 10; i++)
        *field(schedule, i) =
            (uint16_t)GetProfileInt(QLatin1String(kAutoCruiseSection), QLatin1String(kAutoCruiseValueNames[i]), 0);
}

void WriteAutoCruiseSchedule(const AutoCruiseSchedule &schedule)
{
    AutoCruiseSchedule copy = schedule;
    for (int i = 0; i < 10; i++)
        (void)WriteProfileInt(QLatin1String(kAutoCruiseSection), QLatin1String(kAutoCruiseValueNames[i]),
                              *field(&copy, i));
}

int NextAutoCruiseTime(const AutoCruiseSchedule &s, time_t now, SYSTEMTIME *out)
{
    // These ranges are tested here because mktime would accept hour 24 and quietly move it to the
    // next day.
    if (!s.isset || s.hour > 23 || s.minute > 59)
        return 0;
    bool any = false;
    for (uint16_t day : s.dow)
        any = any || day != 0;
    if (!any)
        return 0;
    struct tm today;
    if (!localtime_r(&now, &today))
        return 0;
    // The target as a local calendar day at hh:mm; a later day is the next
    // calendar day at the same wall-clock time, whatever its length.
    int year = today.tm_year, month = today.tm_mon, day = today.tm_mday;
    // Step 0 may already be past, so a full week must follow it. On Monday at 10:00 with just
    // Monday 09:00 set, step 0 is skipped and step 7 finds next Monday.
    for (int step = 0; step < 9; step++) {
        struct tm target = {};
        target.tm_year = year;
        target.tm_mon = month;
        // The day may run past the month's end. mktime turns 32 January into 1 February and fills
        // in tm_wday, which the weekday test below relies on.
        target.tm_mday = day + step;
        target.tm_hour = s.hour;
        target.tm_min = s.minute;
        target.tm_isdst = -1;
        time_t when = mktime(&target);
        if (when == (time_t)-1)
            return 0;
        // A run due exactly now still counts: 09:00:00 is accepted for 09:00, 09:00:01 is not.
        if (step == 0 && now > when)
            continue;
        if (s.dow[dow_index(target.tm_wday)]) {
            *out = system_time(target);
            return 1;
        }
    }
    return 0;
}

int ComputeNextAutoCruiseTime(SYSTEMTIME *out)
{
    AutoCruiseSchedule schedule;
    ReadAutoCruiseSchedule(&schedule);
    return NextAutoCruiseTime(schedule, time(nullptr), out);
}

int ClearAutoCruiseNotifications(const QString &application, const QString &arguments)
{
    std::vector<uint32_t> handles;
    if (!Notify_GetHandles(&handles))
        return 0;
    for (uint32_t handle : handles) {
        UserNotification n;
        // Entries with an empty application or empty arguments are passed over, so empty arguments
        // match nothing.
        if (!Notify_Get(handle, &n) || n.application.isEmpty() || n.arguments.isEmpty())
            continue;
        if (n.application.compare(application, Qt::CaseInsensitive) == 0 &&
            n.arguments.compare(arguments, Qt::CaseInsensitive) == 0)
            (void)Notify_Clear(handle);
    }
    return 1;
}

int ScheduleAutoCruiseWakeUp(const QString &application, const QString &arguments, const SYSTEMTIME &start)
{
    SYSTEMTIME time = start;
    (void)ClearAutoCruiseNotifications(application, arguments);
    UserNotification n;
    n.application = application;
    n.arguments = arguments;
    n.start = time;
    n.dialog = true;
    n.title = QString::fromLatin1(kWakeUpTitle);
    n.text = QString::fromLatin1(kWakeUpText);
    if (Notify_Set(n)) {
        // The silent notification keeps the same application and arguments, so one later clearing
        // call matches both.
        n.start.wSecond = WAKE_UP_SILENT_SECOND;
        n.dialog = false;
        n.title.clear();
        n.text.clear();
        (void)Notify_Set(n);
    }
    return 1;
}

QString AutoCruiseApplicationString(const QString &launcherPath) { return '"' + launcherPath + '"'; }

void ScheduleAutoCruise(const QString &launcherPath, const QString &arguments)
{
    QString application = AutoCruiseApplicationString(launcherPath);
    SYSTEMTIME next;
    if (ComputeNextAutoCruiseTime(&next))
        (void)ScheduleAutoCruiseWakeUp(application, arguments, next);
    else
        (void)ClearAutoCruiseNotifications(application, arguments);
}

void AutoCruise_BindHostSchedule() { BrowserHost_SetAutoCruise(&kHostSchedule); }

void KeepAwakeTimerProc() { Port_SystemIdleTimerReset(); }

int RunAutoCruiseAtStart(const AutoCruiseStartHost &host)
{
    host.sleep(AUTO_CRUISE_START_DELAY_MS);
    host.keep_awake(true);
    host.set_timed_start();
    host.run();
    host.keep_awake(false);
    // The flag is read after the run because the run itself may set it.
    if (host.keep_running() == 0)
        host.post_quit();
    return 0;
}
