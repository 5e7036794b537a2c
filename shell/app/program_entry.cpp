// program_entry.cpp: single instance per program path and the hand-over.
#include "shell/app/program_entry.h"

#include <QApplication>
#include <QMessageBox>

#include "port/quit_signals.h"
#include "resources/resources.h"

#include <cstdio>

namespace {

enum { IDS_RUNNING_AT_TIME = 45373 };

} // namespace

void ProgramApplication::CloseMainWindow() { QCoreApplication::quit(); }

int HandOverToRunningInstance(const QString &programPath, const QString &commandLine, const EntryOptions &options)
{
    if (commandLine == QStringLiteral("AppRunAtTime")) {
        if (!Port_SendToInstance(programPath, {CHANNEL_FOREGROUND, 0, 0, {}}, nullptr, 3, options.waitBeforeRetry))
            return -1;
        const QString text = Resources_String(IDS_RUNNING_AT_TIME);
        if (options.showStop)
            options.showStop(text);
        else
            QMessageBox(QMessageBox::Critical, Resources_String(128), text, QMessageBox::Ok).exec();
        return -1;
    }
    ChannelMessage message;
    message.number = CHANNEL_COPYDATA;
    message.data = QByteArray(reinterpret_cast<const char *>(commandLine.utf16()), (commandLine.size() + 1) * 2);
    if (message.data.size() > kChannelMaxData) {
        // The running browser would refuse it: say so rather than lose it.
        std::fprintf(stderr,
                     "QVBrowser: the command line (%lld characters) is too long to hand to the running browser; "
                     "at most %lld characters are taken.\n",
                     static_cast<long long>(commandLine.size()), static_cast<long long>(kChannelMaxData / 2 - 1));
        return ENTRY_LINE_TOO_LONG;
    }
    // Handed over, the start has done what it was asked: it ends with 0.
    return Port_SendToInstance(programPath, message, nullptr, 3, options.waitBeforeRetry) ? 0 : -1;
}

int QuorvelWinMain(ProgramApplication &app, const QString &commandLine, const EntryOptions &options)
{
    const QString path =
        options.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : options.programPath;
    if (!Port_TakeInstanceLock(path))
        return HandOverToRunningInstance(path, commandLine, options);
    if (!app.InitInstance(commandLine)) {
        app.DestroyMainWindow();
        return app.ExitInstance();
    }
    // The main frame exists now: open the address later starts look for.
    InstanceServer server([&app](const ChannelMessage &message) { return app.OnChannelMessage(message); });
    server.Open(path);
    // A desktop logging out (SIGTERM) or Ctrl+C (SIGINT) closes the window
    // as its close box does, so that the end below writes what a close
    // writes; the handlers stay until that is done.
    (void)QuitSignals_Watch([&app] { app.CloseMainWindow(); });
    // The event loop blocks while nothing is waiting.
    QCoreApplication::exec();
    int result = app.ExitInstance();
    QuitSignals_Stop();
    return result;
}
