// call_win_main.cpp: the browser library's entry: the Qt application, the
// application object with the features the frame and the engine host
// reach (the connection manager, the save-to-folder dialog, the desktop's
// handler for addresses, the shortcut file reader), then the
// program entry with its single instance and message loop.
#include <QApplication>

#include "shell/app/app_object.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/program_entry.h"
#include "port/notifications.h"
#include "shell/features/auto_cruise_schedule.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/call_win_main.h"
#include "shell/features/feature_platform.h"
#include "shell/host/browser_host.h"

extern "C" __attribute__((visibility("default"))) int CallWinMain(void *, void *, const char16_t *commandLine, int)
{
    static int argc = 1;
    static char name[] = "QVBrowser";
    static char *argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    QString line = commandLine ? QString::fromUtf16(commandLine) : QString();
    // Outlives the application, whose host points at it.
    CFeaturePlatform platform(&CConnectionManager::Instance());
    // Timed starts: the desktop's scheduler, and the host's shut-down hook.
    Notify_SetScheduler(Notify_SystemScheduler());
    AutoCruise_BindHostSchedule();
    AppServices services;
    services.make_host = [&platform](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
        auto host = std::make_unique<CProgramHost>(Pref_HostPrefs(pref));
        host->SetPlatform(&platform);
        return host;
    };
    services.frame.make_features = [](CMainFrame *frame) -> std::unique_ptr<FrameFeatures> {
        return std::make_unique<CProgramFeatures>(frame, &CConnectionManager::Instance());
    };
    services.read_shortcut = ReadInternetShortcut;
    CQuorvel3App app(std::move(services));
    return QuorvelWinMain(app, line);
}
