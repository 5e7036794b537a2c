// notifications.h: timed notifications and keeping the machine awake.
//
// A timed notification asks the platform to start a program with its
// arguments at a local time, optionally showing a dialog first. The
// registered notifications live in a table of the registry store, so the
// browser and the launcher see the same ones across runs:
//
//   HKEY_CURRENT_USER\Platform\Notifications           "NextHandle" DWORD
//   HKEY_CURRENT_USER\Platform\Notifications\<handle>  one key per notification:
//     "Application"  SZ     the program string as registered (compared
//                           without regard to case by the callers)
//     "Arguments"    SZ     the arguments string
//     "Time"         SZ     local start time, "yyyy-MM-dd hh:mm:ss.zzz"
//     "Dialog"       DWORD  1 = show the dialog (title and text), 0 = silent
//     "Title", "Text" SZ    the dialog's texts
//
// A scheduler makes a registered notification happen. The default does
// nothing (tests and tools never reach the desktop); the browser program
// installs Notify_SystemScheduler, which hands each silent notification to
// `systemd-run --user --on-calendar=...` where that program exists (the
// dialog notifications are kept in the table only). Handles are numbers
// from 1 up, never 0.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// A local calendar time as the platform's time record holds it.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;          // 1..12
    uint16_t wDayOfWeek = 0;      // 0 = Sunday
    uint16_t wDay = 0;            // 1..31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// One registered notification (its trigger and, when dialog, the texts).
struct UserNotification {
    QString application;
    QString arguments;
    SYSTEMTIME start;
    bool dialog = false;
    QString title;
    QString text;
};

// Makes registered notifications happen. `start` answers false when it
// could not; `stop` is called before a handle's notification is removed.
// Both slots must be filled.
struct NotificationScheduler {
    void *context;
    bool (*start)(void *context, uint32_t handle, const UserNotification &notification);
    void (*stop)(void *context, uint32_t handle);
};

// Installs the scheduler (null: the default that does nothing). The
// record is copied.
void Notify_SetScheduler(const NotificationScheduler *scheduler);
// The desktop's scheduler (systemd-run, where present).
const NotificationScheduler *Notify_SystemScheduler();

// The handles of every registered notification, in handle order; false
// when the table cannot be read.
bool Notify_GetHandles(std::vector<uint32_t> *handles);
// The notification of a handle; false when there is none or it is damaged
// (no application or no arguments count as damaged too).
bool Notify_Get(uint32_t handle, UserNotification *notification);
// Removes a notification; false when there is none.
bool Notify_Clear(uint32_t handle);
// Registers a new notification and hands it to the scheduler: its handle,
// 0 when the table cannot be written.
uint32_t Notify_Set(const UserNotification &notification);

// Tells the desktop that the user is active, so that the machine does not
// go idle (the screen saver's simulated activity over the session bus); a
// no-op where the desktop offers no such service.
void Port_SystemIdleTimerReset();
