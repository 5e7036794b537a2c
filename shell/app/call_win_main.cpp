// call_win_main.cpp: the browser library's entry: the Qt application, the
// application object, then the program entry with its single instance
// and message loop.
#include <QApplication>

#include "shell/app/app_object.h"
#include "shell/app/call_win_main.h"
#include "shell/app/program_entry.h"

extern "C" __attribute__((visibility("default"))) int CallWinMain(void *, void *, const char16_t *commandLine, int)
{
    static int argc = 1;
    static char name[] = "QVBrowser";
    static char *argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    QString line = commandLine ? QString::fromUtf16(commandLine) : QString();
    CQuorvel3App app;
    return QuorvelWinMain(app, line);
}
