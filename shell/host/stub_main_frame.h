// stub_main_frame.h: a main frame that only serves the engine host.
//
// It owns the ten one-shot window timers and the search box (1244), and
// wakes the engine when a UM_SOCKET_NOTIFY arrives. The browser's own main window takes its place
// once it exists; tests and tools use this one.
#pragma once

#include <QComboBox>
#include <QTimer>

#include <functional>

#include "shell/host/host_frame.h"

#include <QPointer>

#include "shell/host/page_pane.h"

class CStubMainFrame : public CHostFrame {
public:
    explicit CStubMainFrame(QObject *parent = nullptr);
    bool SetWindowTimer(int id, uint32_t delay_ms) override;
    void KillWindowTimer(int id) override;
    QComboBox *SearchBox() override { return &search_box_; }
    BrowserWindow *ActiveEngineWindow() override { return active_window_; }
    void SetActiveEngineWindow(BrowserWindow *window) { active_window_ = window; }
    // The active tab's page canvas, which the forwarded keys reach.
    void SetActivePane(CPane *pane) { active_pane_ = pane; }
    CPane *ActivePane() override { return active_pane_; }
    void ForwardKeyDown(int vk) override;
    void ForwardKeyUp(int vk) override;
    void ForwardChar(int character) override;
    // What UM_SOCKET_NOTIFY runs (the host's wake).
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // Window timers started, and notifications received (for tests).
    int64_t TimersStarted() const { return timers_started_; }
    int64_t Notifications() const { return notifications_; }
    bool TimerActive(int id) const;

protected:
    bool event(QEvent *event) override;

private:
    QTimer timers_[HOST_TIMER_COUNT];
    QComboBox search_box_;
    std::function<void()> wake_;
    BrowserWindow *active_window_ = nullptr;
    QPointer<CPane> active_pane_;
    int64_t timers_started_ = 0;
    int64_t notifications_ = 0;
};
