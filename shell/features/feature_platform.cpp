// feature_platform.cpp: the frame's and the engine host's platform
// operations over the connection manager and the desktop's opener.
#include "shell/features/feature_platform.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "shell/app/frame_command_table.h"
#include "shell/app/main_frame.h"
#include "shell/features/auto_cruise_schedule.h"
#include "shell/features/external_apps.h"
#include "shell/features/save_to_folder_dialog.h"

int ConnectDialog_Run(int mode)
{
    CConnectDialog dialog(mode);
    return dialog.DoModal();
}

void CFeaturePlatform::ShellOpen(const QString &url) { ::ShellOpen(url); }

CProgramFeatures::CProgramFeatures(CMainFrame *frame, CConnectionManager *manager, ConnectDialogRunner dialog)
    : CFrameFeatures(frame), frame_(frame), connection_(manager, std::move(dialog))
{
}

void CProgramFeatures::SaveToFolderDialog(const QString &image_url)
{
    CSaveToFolderFeatures(frame_->Documents()).SaveToFolderDialog(image_url);
}

void CProgramFeatures::RunAutoCruiseAtStart()
{
    QTimer keep_awake;
    keep_awake.setInterval(KEEP_AWAKE_PERIOD_MS);
    QObject::connect(&keep_awake, &QTimer::timeout, [] { KeepAwakeTimerProc(); });
    AutoCruiseStartHost host;
    host.sleep = [](int ms) { QThread::msleep((unsigned long)ms); };
    host.keep_awake = [&keep_awake](bool on) { on ? keep_awake.start() : keep_awake.stop(); };
    host.set_timed_start = [this] { frame_->AutoCruiseTimedStart() = 1; };
    host.run = [this] { frame_->OnCommand(CMD_AUTO_CRUISE_RUN); };
    host.keep_running = [this] { return frame_->AutoCruiseKeepRunning(); };
    host.post_quit = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
    (void)::RunAutoCruiseAtStart(host);
}
