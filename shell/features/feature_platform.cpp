// feature_platform.cpp: the frame's and the engine host's platform
// operations over the connection manager and the desktop's opener.
#include "shell/features/feature_platform.h"

#include <QDir>

#include "shell/app/main_frame.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/external_apps.h"
#include "shell/features/file_utils.h"
#include "shell/features/save_to_folder_dialog.h"
#include "port/folders.h"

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

bool CProgramFeatures::ReadInternetShortcut(const QString &path, QString *url) { return ::ReadInternetShortcut(path, url); }

int CProgramHost::FindPlugins()
{
    if (plugins_)
        return 1;   // registered once, at the first engine start
    plugins_ = std::make_unique<CEnginePlugins>(EngineRecord(), [this](const QString &text, const QString &caption) {
        SinkFrame()->ShowMessageBox(text, caption, BOX_ICONHAND);
    });
    QString folder = QDir(Port_DataFolder()).filePath(QStringLiteral("Plugins"));
    QStringList names;
    if (FindPluginLibraries(folder, &names))
        for (const QString &name : names)
            (void)RegisterPlugin(plugins_.get(), folder + QLatin1Char('/') + name);
    // The library installed beside the program's data, when there is one.
    (void)RegisterPlugin(plugins_.get(), QDir(Port_DataFolder()).filePath(QStringLiteral("dizaridir.so")));
    BuildPluginList(&list_, plugins_.get());
    return 1;
}
