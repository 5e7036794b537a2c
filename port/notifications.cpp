// notifications.cpp: the table of timed notifications in the registry
// store, the schedulers that make them happen, and the idle reset (layout
// in notifications.h).
#include "port/notifications.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDate>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>

#include "port/registry.h"

namespace {

// Stores timed notifications as numbered subkeys of one registry table and passes each to a
// replaceable scheduler. Notify_Set commits the entry before starting the scheduler, and
// Notify_Clear stops the scheduler before deleting the entry; the handle ties the subkey to the
// timer unit. The scheduler is process-wide state that does nothing until Notify_SetScheduler
// installs one, so that call has to come before any entry that should really fire. The idle reset
// at the end is separate and uses only the session bus.
const char16_t kTable[] = u"Platform\\Notifications";
const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss.zzz";
// Unit names of the system scheduler: the prefix and the handle.
const char kUnitPrefix[] = "qvbrowser-notification-";

bool no_start(void *, uint32_t, const UserNotification &) { return false; }
void no_stop(void *, uint32_t) {}
const NotificationScheduler kNoScheduler = {nullptr, no_start, no_stop};
NotificationScheduler scheduler = kNoScheduler;

QString handle_path(uint32_t handle) { return QString::fromUtf16(kTable) + "\\" + QString::number(handle); }

QString time_text(const SYSTEMTIME &t)
{
    QDateTime when(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
    return when.toString(QLatin1String(kTimeFormat));
}

bool parse_time(const QString &text, SYSTEMTIME *t)
{
    QDateTime when = QDateTime::fromString(text, QLatin1String(kTimeFormat));
    // Unreadable text leaves the caller's time untouched.
    if (!when.isValid())
        return false;
    // Qt numbers Monday 1 to Sunday 7; the remainder by 7 turns Sunday into 0 and keeps the rest.
    QDate d = when.date();
    QTime c = when.time();
    *t = SYSTEMTIME{(uint16_t)d.year(), (uint16_t)d.month(), (uint16_t)(d.dayOfWeek() % 7), (uint16_t)d.day(),
                    (uint16_t)c.hour(), (uint16_t)c.minute(), (uint16_t)c.second(), (uint16_t)c.msec()};
    return true;
}

// The program of an application string: without the pair of quotes that
// the registered string may carry around it.
QString program_of(const QString &application)
{
    // The size test keeps a lone quote, which both starts and ends the string, from being taken
    // for a pair.
    if (application.size() >= 2 && application.startsWith('"') && application.endsWith('"'))
        return application.mid(1, application.size() - 2);
    return application;
}

// ---- the system scheduler: one transient timer unit per silent notification

bool system_start(void *, uint32_t handle, const UserNotification &n)
{
    if (n.dialog)
        return true;   // the table keeps it; the desktop shows nothing
    QString runner = QStandardPaths::findExecutable(QStringLiteral("systemd-run"));
    if (runner.isEmpty())
        return false;
    const SYSTEMTIME &t = n.start;
    // Without a zone, systemd reads this as local time. Milliseconds are dropped, so 08:30:15.900
    // is scheduled for 08:30:15.
    QString calendar = QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                                         t.wMinute, t.wSecond);
    // The handle in the unit name lets system_stop find the timer later. AccuracySec overrides
    // systemd's default of one minute, and the bare double dash stops the program and its
    // arguments from being read as options of systemd-run.
    QStringList args = {QStringLiteral("--user"), QStringLiteral("--collect"),
                        QStringLiteral("--unit=") + QLatin1String(kUnitPrefix) + QString::number(handle),
                        QStringLiteral("--on-calendar=") + calendar, QStringLiteral("--timer-property=AccuracySec=1s"),
                        QStringLiteral("--"), program_of(n.application)};
    // An empty string would otherwise reach the program as an empty argument.
    if (!n.arguments.isEmpty())
        args.append(n.arguments);
    QProcess run;
    run.start(runner, args);
    // Blocks the caller for up to ten seconds; a timeout, a crash or a nonzero exit code all count
    // as failure.
    return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

void system_stop(void *, uint32_t handle)
{
    QString control = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (control.isEmpty())
        return;
    QProcess stop;
    // For handle 7 this stops qvbrowser-notification-7.timer. Only the timer is named, so a
    // program it has already launched keeps running.
    stop.start(control, {QStringLiteral("--user"), QStringLiteral("stop"),
                         QLatin1String(kUnitPrefix) + QString::number(handle) + QStringLiteral(".timer")});
    stop.waitForFinished(10000);
}

const NotificationScheduler kSystemScheduler = {nullptr, system_start, system_stop};

} // namespace

// The structure is copied, but its context pointer is not followed and must stay valid while
// installed. Null restores the scheduler that does nothing.
void Notify_SetScheduler(const NotificationScheduler *s) { scheduler = s ? *s : kNoScheduler; }

const NotificationScheduler *Notify_SystemScheduler() { return &kSystemScheduler; }

bool Notify_GetHandles(std::vector<uint32_t> *handles)
{
    handles->clear();
    HKEY table;
    long status = RegOpenKeyEx(HKEY_CURRENT_USER, QString::fromUtf16(kTable), &table);
    // No table yet means no notifications, which is success with an empty list.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS)
        return false;
    QString name;
    // The status that ends the loop is kept, so the return can tell the normal end of the list
    // from a read error; after an error the list may be partial.
    for (uint32_t i = 0; (status = RegEnumKeyEx(table, i, &name)) == ERROR_SUCCESS; i++) {
        bool ok = false;
        uint32_t handle = name.toUInt(&ok);
        // Subkeys that are not nonzero decimal numbers are skipped, since 0 stands for no handle.
        if (ok && handle != 0)
            handles->push_back(handle);
    }
    RegCloseKey(table);
    std::sort(handles->begin(), handles->end());
    return status == ERROR_NO_MORE_ITEMS;
}

bool Notify_Get(uint32_t handle, UserNotification *n)
{
    HKEY key;
    if (handle == 0 || RegOpenKeyEx(HKEY_CURRENT_USER, handle_path(handle), &key) != ERROR_SUCCESS)
        return false;
    QString time;
    uint32_t dialog = 0;
    // Application, arguments and time are required, and the chain stops at the first that fails.
    // On false the caller's structure may already be partly filled.
    bool ok = RegQueryString(key, QStringLiteral("Application"), &n->application) == ERROR_SUCCESS &&
              RegQueryString(key, QStringLiteral("Arguments"), &n->arguments) == ERROR_SUCCESS &&
              RegQueryString(key, QStringLiteral("Time"), &time) == ERROR_SUCCESS && parse_time(time, &n->start);
    // Dialog, title and text are optional: a missing value becomes false or empty and does not
    // affect the result.
    if (RegQueryDword(key, QStringLiteral("Dialog"), &dialog) != ERROR_SUCCESS)
        dialog = 0;
    n->dialog = dialog != 0;
    if (RegQueryString(key, QStringLiteral("Title"), &n->title) != ERROR_SUCCESS)
        n->title.clear();
    if (RegQueryString(key, QStringLiteral("Text"), &n->text) != ERROR_SUCCESS)
        n->text.clear();
    RegCloseKey(key);
    return ok;
}

bool Notify_Clear(uint32_t handle)
{
    if (handle == 0)
        return false;
    HKEY key;
    // Opening serves only to prove that the entry exists, so an unknown handle never reaches the
    // scheduler.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, handle_path(handle), &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    scheduler.stop(scheduler.context, handle);
    return RegDeleteKey(HKEY_CURRENT_USER, handle_path(handle)) == ERROR_SUCCESS;
}

uint32_t Notify_Set(const UserNotification &n)
{
    uint32_t handle = 0;
    {
        RegistryBatch batch;
        HKEY table, key;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, QString::fromUtf16(kTable), &table) != ERROR_SUCCESS)
            return 0;
        uint32_t next = 0;
        // A missing or zero counter starts at 1, because 0 is the failure value of this function.
        if (RegQueryDword(table, QStringLiteral("NextHandle"), &next) != ERROR_SUCCESS || next == 0)
            next = 1;
        // The counter moves on before the entry is written. At 4294967295 the addition wraps to 0,
        // and 1 is stored instead.
        bool ok = RegSetDword(table, QStringLiteral("NextHandle"), next + 1 ? next + 1 : 1) == ERROR_SUCCESS &&
                  RegCreateKeyEx(HKEY_CURRENT_USER, handle_path(next), &key) == ERROR_SUCCESS;
        RegCloseKey(table);
        if (!ok)
            return 0;
        ok = RegSetString(key, QStringLiteral("Application"), n.application) == ERROR_SUCCESS &&
             RegSetString(key, QStringLiteral("Arguments"), n.arguments) == ERROR_SUCCESS &&
             RegSetString(key, QStringLiteral("Time"), time_text(n.start)) == ERROR_SUCCESS &&
             RegSetDword(key, QStringLiteral("Dialog"), n.dialog ? 1 : 0) == ERROR_SUCCESS &&
             RegSetString(key, QStringLiteral("Title"), n.title) == ERROR_SUCCESS &&
             RegSetString(key, QStringLiteral("Text"), n.text) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (!ok || batch.Commit() != ERROR_SUCCESS)
            return 0;
        // Set only after a successful commit. The scheduler's answer below is ignored, so a caller
        // gets the handle of a stored entry even if no timer could be started.
        handle = next;
    }
    (void)scheduler.start(scheduler.context, handle, n);
    return handle;
}

void Port_SystemIdleTimerReset()
{
    // Only a session bus that the environment names: no bus is started.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity"));
    // Sent without waiting, so a slow or absent screen saver service does not hold up the caller.
    bus.asyncCall(call);
}
