// program_entry.h: the browser's entry: one browser per program path, the
// second start's hand-over, and the message loop.
#pragma once

#include <QString>

#include <functional>

#include "port/instance_channel.h"

// Brings the running browser forward; carries no data.
enum : uint32_t { CHANNEL_FOREGROUND = 0x0006 };
// A later start's result when its command line is longer than the channel
// carries: it says why on standard error and hands nothing over.
enum { ENTRY_LINE_TOO_LONG = 2 };

// The application the entry runs: its start, its end, and what it does
// with what other programs send it (a second start's command line among it).
class ProgramApplication {
public:
    virtual ~ProgramApplication() = default;
    // Makes the main frame and acts on the command line; false ends the start.
    virtual bool InitInstance(const QString &commandLine) = 0;
    // The program's result.
    virtual int ExitInstance() = 0;
    // Destroys the main window, when one was made, after a failed start.
    virtual void DestroyMainWindow() = 0;
    virtual int64_t OnChannelMessage(const ChannelMessage &message) = 0;
    // Ends the program as the main window's close box does (SIGTERM and
    // SIGINT ask for it); by default the event loop just ends.
    virtual void CloseMainWindow();
};

struct EntryOptions {
    // The program's path (the instance's identity); empty: the running program's.
    QString programPath;
    // Between two tries to reach the running browser; empty: one second.
    std::function<void()> waitBeforeRetry;
    // Shows a text with the stop icon; empty: a message box.
    std::function<void(const QString &)> showStop;
};

// Runs the browser on the existing QApplication: the first start of a
// program path runs `app` until the event loop quits (SIGTERM and SIGINT
// close its main window); a later one hands its command line to the
// running browser and returns 0 (-1 when no browser answered).
int QuorvelWinMain(ProgramApplication &app, const QString &commandLine, const EntryOptions &options = {});

// The second start's part: up to three tries to reach the running browser
// of `programPath`; the exact line "AppRunAtTime" only brings it forward
// and shows string 45373, any other line is handed over as copy-data
// (UTF-16 with its terminator). 0 once handed over; -1 when no browser
// answered and after "AppRunAtTime" (the start is refused), or
// ENTRY_LINE_TOO_LONG for a line the channel cannot carry.
int HandOverToRunningInstance(const QString &programPath, const QString &commandLine, const EntryOptions &options);
