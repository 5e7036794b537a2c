// stub_main_frame.cpp: window timers as single-shot QTimers, socket notices as events.
#include "shell/host/stub_main_frame.h"

#include "shell/host/host_timers.h"
#include "shell/host/page_pane.h"
#include "shell/host/search_engines.h"

// Maps window timer ids onto an array of QTimers, and turns socket notices into calls of the wake
// callback. An id less HOST_TIMER_FIRST_ID is the array index, and a timeout hands the id to
// EngineGate_Fire. Being single-shot, a timer must be set again to fire again.
CStubMainFrame::CStubMainFrame(QObject *parent) : CHostFrame(parent)
{
    search_box_.setObjectName(QString::number(SEARCH_BOX_ID));
    for (int i = 0; i < HOST_TIMER_COUNT; i++) {
        timers_[i].setSingleShot(true);
        int id = HOST_TIMER_FIRST_ID + i;
        QObject::connect(&timers_[i], &QTimer::timeout, this, [this, id] { EngineGate_Fire(this, id); });
    }
}

bool CStubMainFrame::SetWindowTimer(int id, uint32_t delay_ms)
{
    if (id < HOST_TIMER_FIRST_ID || id >= HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT)
        return false;
    // QTimer takes a signed int, so a delay such as 0xffffffff is cut to 0x7fffffff instead of
    // turning negative. Setting a running timer restarts it.
    timers_[id - HOST_TIMER_FIRST_ID].start((int)(delay_ms > 0x7fffffffu ? 0x7fffffffu : delay_ms));
    timers_started_++;
    return true;
}

void CStubMainFrame::KillWindowTimer(int id)
{
    if (id >= HOST_TIMER_FIRST_ID && id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT)
        timers_[id - HOST_TIMER_FIRST_ID].stop();
}

bool CStubMainFrame::TimerActive(int id) const
{
    return id >= HOST_TIMER_FIRST_ID && id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT &&
           timers_[id - HOST_TIMER_FIRST_ID].isActive();
}

bool CStubMainFrame::event(QEvent *event)
{
    if (event->type() == HostMessageType(UM_SOCKET_NOTIFY)) {
        // A notice is counted and consumed even when no wake callback is set.
        notifications_++;
        if (wake_)
            wake_();
        return true;
    }
    return CHostFrame::event(event);
}

void CStubMainFrame::ForwardKeyDown(int vk) { Pane_ForwardKeyDown(active_pane_, vk); }
void CStubMainFrame::ForwardKeyUp(int vk) { Pane_ForwardKeyUp(active_pane_, vk); }
void CStubMainFrame::ForwardChar(int character) { Pane_ForwardChar(active_pane_, character); }
