// quit_signals.h: SIGTERM and SIGINT (a desktop logging out, Ctrl+C in a
// terminal) as a request to close, delivered on the Qt event loop.
//
// The signal handler only writes one byte to a pipe; a socket notifier on
// the pipe's other end calls the program's close request on the event
// loop, where any work is safe. A second signal while the first is being
// handled asks again (the request is expected to be idempotent).
#pragma once

#include <functional>

// Installs the handlers for SIGTERM and SIGINT; `close` runs on the
// calling thread's event loop for each signal received. False (nothing
// installed) when the pipe or a handler could not be made. One watcher a
// process; a second call replaces the request.
bool QuitSignals_Watch(std::function<void()> close);
// Restores the default actions and closes the pipe.
void QuitSignals_Stop();
