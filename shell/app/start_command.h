// start_command.h: what the browser does with the command line it was
// started with, decided without touching any window, so that every row can
// be checked on its own.
#pragma once

#include <QString>

enum class StartKind {
    HandleNotification, // mark notifications handled, blank start, auto-cruise
    StartPage,          // start browsing with the StartPageURL preference
    AutoCruise,         // blank start, then auto-cruise at start
    OpenArchive,        // blank start, then open `argument` as a saved web archive
    OpenShortcut,       // read the URL of the internet shortcut `argument`
    Address,            // start browsing with `argument` (a URL or file path)
};

struct StartCommand {
    StartKind kind = StartKind::StartPage;
    QString argument;
    // The shortcut could not be read: say so over the main frame (which
    // therefore must exist), then open the start page.
    bool reportUnreadableShortcut = false;
};

StartCommand DecideStartCommand(const QString &commandLine);

// The second step of a shortcut start: its URL when the file could be
// read (`readOk`), else the start page with the failure reported.
StartCommand ResolveShortcutStart(bool readOk, const QString &url);
