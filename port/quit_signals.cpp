// quit_signals.cpp: the self-pipe between the signal handler and the
// event loop.
#include "port/quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT};

// Both ends; -1 when closed. The handler reads only the write end.
volatile sig_atomic_t g_write_end = -1;
int g_read_end = -1;
QSocketNotifier *g_notifier = nullptr;
std::function<void()> *g_close = nullptr;

// Async-signal-safe: one write, errno kept. A full pipe already holds a
// request, so a lost byte loses nothing.
void on_signal(int)
{
    int saved = errno;
    int fd = g_write_end;
    if (fd >= 0) {
        const char byte = 1;
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

void drain()
{
    char bytes[64];
    while (read(g_read_end, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

bool QuitSignals_Watch(std::function<void()> close)
{
    if (g_notifier) {
        *g_close = std::move(close);
        return true;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_read_end = ends[0];
    g_write_end = ends[1];
    g_close = new std::function<void()>(std::move(close));
    g_notifier = new QSocketNotifier(g_read_end, QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] {
        drain();
        if (g_close && *g_close)
            (*g_close)();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        if (sigaction(s, &action, nullptr) != 0) {
            QuitSignals_Stop();
            return false;
        }
    return true;
}

void QuitSignals_Stop()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        (void)sigaction(s, &action, nullptr);
    delete g_notifier;
    g_notifier = nullptr;
    delete g_close;
    g_close = nullptr;
    int write_end = g_write_end;
    g_write_end = -1;
    if (write_end >= 0)
        close(write_end);
    if (g_read_end >= 0)
        close(g_read_end);
    g_read_end = -1;
}
