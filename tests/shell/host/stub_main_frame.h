// stub_main_frame.h: a main frame that only serves the engine host, for
// the shell's tests, the canvas tool and the benchmarks.
//
// It owns the ten one-shot window timers and the search box (1244), and
// wakes the engine when a UM_SOCKET_NOTIFY arrives. The browser's own
// main window (FrameHostLink in shell/app/main_frame.h) does the same for
// the real program. Header only, so that every program that includes it
// links it without a library of its own.
#pragma once

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

#include "shell/host/host_frame.h"
#include "shell/host/pane_scroller.h"
#include "shell/host/page_pane.h"
#include "shell/host/search_engines.h"

class CStubMainFrame : public CHostFrame {
public:
    explicit CStubMainFrame(QObject *parent = nullptr) : CHostFrame(parent)
    {
        search_box_.setObjectName(QString::number(SEARCH_BOX_ID));
        for (int i = 0; i < HOST_TIMER_COUNT; i++) {
            timers_[i].setSingleShot(true);
            int id = HOST_TIMER_FIRST_ID + i;
            QObject::connect(&timers_[i], &QTimer::timeout, this, [this, id] { EngineGate_Fire(this, id); });
        }
    }
    bool SetWindowTimer(int id, uint32_t delay_ms) override
    {
        if (!ValidTimer(id))
            return false;
        timers_[id - HOST_TIMER_FIRST_ID].start((int)(delay_ms > 0x7fffffffu ? 0x7fffffffu : delay_ms));
        timers_started_++;
        return true;
    }
    void KillWindowTimer(int id) override
    {
        if (ValidTimer(id))
            timers_[id - HOST_TIMER_FIRST_ID].stop();
    }
    QComboBox *SearchBox() override { return &search_box_; }
    BrowserWindow *ActiveEngineWindow() override { return active_window_; }
    void SetActiveEngineWindow(BrowserWindow *window) { active_window_ = window; }
    // The active tab's page canvas, which the forwarded keys reach.
    void SetActivePane(CPane *pane) { active_pane_ = pane; }
    CPane *ActivePane() override { return active_pane_; }
    void ForwardKeyDown(int vk) override { Pane_ForwardKeyDown(active_pane_, vk); }
    void ForwardKeyUp(int vk) override { Pane_ForwardKeyUp(active_pane_, vk); }
    void ForwardChar(int character) override { Pane_ForwardChar(active_pane_, character); }
    // What UM_SOCKET_NOTIFY runs (the host's wake).
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // Window timers started, and notifications received (for tests).
    int64_t TimersStarted() const { return timers_started_; }
    int64_t Notifications() const { return notifications_; }
    bool TimerActive(int id) const { return ValidTimer(id) && timers_[id - HOST_TIMER_FIRST_ID].isActive(); }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == HostMessageType(UM_SOCKET_NOTIFY)) {
            notifications_++;
            if (wake_)
                wake_();
            return true;
        }
        return CHostFrame::event(event);
    }

private:
    static bool ValidTimer(int id) { return id >= HOST_TIMER_FIRST_ID && id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT; }

    QTimer timers_[HOST_TIMER_COUNT];
    QComboBox search_box_;
    std::function<void()> wake_;
    BrowserWindow *active_window_ = nullptr;
    QPointer<CPane> active_pane_;
    int64_t timers_started_ = 0;
    int64_t notifications_ = 0;
};
