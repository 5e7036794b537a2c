// host_frame.h: what the engine host needs of the main frame.
//
// The main frame owns the host's window timers (ids 100 to 109) and
// receives UM_SOCKET_NOTIFY (0x500) when an engine socket becomes ready or
// the resolver thread answered; it then wakes the engine. Private
// messages are custom events posted to the frame, under their numbers.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>

class QComboBox;
class QString;
class CPane;
struct BrowserWindow;

enum : int {
    UM_SOCKET_NOTIFY = 0x500,
    HOST_TIMER_FIRST_ID = 100,
    HOST_TIMER_COUNT = 10,
};

// The event type a private message number travels as.
inline QEvent::Type HostMessageType(int message) { return (QEvent::Type)(QEvent::User + message); }

class CHostFrame : public QObject {
public:
    using QObject::QObject;
    // Starts the one-shot window timer `id` (100 to 109) with the delay;
    // false when it cannot be had.
    virtual bool SetWindowTimer(int id, uint32_t delay_ms) = 0;
    // Stops the window timer `id` when one runs (any id).
    virtual void KillWindowTimer(int id) = 0;
    // The search box of the frame's bar (control 1244), or null.
    virtual QComboBox *SearchBox() { return nullptr; }
    // The engine window of the active tab, or null.
    virtual BrowserWindow *ActiveEngineWindow() { return nullptr; }
    // The active tab's pane, or null when there is no active tab.
    virtual CPane *ActivePane() { return nullptr; }
    // The page canvas's keys (virtual-key codes) and characters, for the active tab.
    virtual void ForwardKeyDown(int) {}
    virtual void ForwardKeyUp(int) {}
    virtual void ForwardChar(int) {}
    // Sets the label of the tab whose pane is `pane`; false when the pane
    // belongs to no tab of the frame.
    virtual bool SetTabLabel(CPane *, const QString &) { return false; }
    // The page task labels the pane keeps changed.
    virtual void TaskLabelsChanged(CPane *) {}
};
