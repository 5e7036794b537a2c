// qt_wait.h: runs Qt's event loop until a condition holds, for host tests.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Handles events (sleeping while none come) until done() holds after one,
// or timeout_ms pass. Whether done() held. done() must read what this
// process's events change: a change elsewhere (another process's state)
// wakes nothing, and the loop sleeps on until some unrelated event comes.
inline bool RunUntil(const std::function<bool()> &done, int timeout_ms = 30000)
{
    QEventLoop loop;
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, &loop, &QEventLoop::quit);
    give_up.start(timeout_ms);
    while (!done() && give_up.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}
