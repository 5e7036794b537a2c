// feature_platform.h: the features behind the main frame's and the engine
// host's platform operations: the connection manager (checks, connecting
// with its dialog, releasing) and the desktop's handler for addresses.
// The program's start hands these to the frame (FrameOptions::features)
// and to the engine host (SetPlatform) in place of their recording stand-ins.
#pragma once

#include <functional>

#include "shell/app/frame_features.h"
#include "shell/app/main_frame_documents.h"
#include "shell/features/connection_manager.h"
#include "shell/features/downloads.h"
#include "shell/features/plugins.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink_frame.h"

// Runs the connecting dialog (1 connect, 0 disconnect): its end code.
using ConnectDialogRunner = std::function<int(int mode)>;
// The standard runner: CConnectDialog run modally.
int ConnectDialog_Run(int mode);

class CConnectionFeatures : public FrameFeatures {
public:
    explicit CConnectionFeatures(CConnectionManager *manager, ConnectDialogRunner dialog = ConnectDialog_Run)
        : manager_(manager), dialog_(std::move(dialog))
    {
    }
    // True when the test address could be asked about.
    bool ConnectTestUrl(int mode) override { return manager_->ConnectTestUrl(mode) >= 0; }
    bool CheckConnection() override { return manager_->CheckConnection() != 0; }
    // The person's own command: the held link goes whatever automatic dial-up says.
    bool ReleaseConnection() override { return manager_->Release(true) != 0; }
    int Connect() override { return manager_->Connect() == 0 ? 0 : -1; }
    int ConnectDialog() override { return dialog_ ? dialog_(1) : KIT_IDOK; }

private:
    CConnectionManager *manager_;
    ConnectDialogRunner dialog_;
};

class CFeaturePlatform : public CSinkPlatform {
public:
    explicit CFeaturePlatform(CConnectionManager *manager, ConnectDialogRunner dialog = ConnectDialog_Run)
        : manager_(manager), dialog_(std::move(dialog))
    {
    }
    // xdg-open with the address as one argument.
    void ShellOpen(const QString &url) override;
    bool CheckConnection() override { return manager_->CheckConnection() != 0; }
    bool Connect() override { return manager_->Connect() == 0; }
    void Release(int force, int) override { manager_->Release(force != 0); }
    int RunConnectDialog() override { return dialog_ && dialog_(1) == KIT_IDCANCEL ? BOX_IDCANCEL : BOX_IDOK; }
    // Starts loading the bookmark tree in the background.
    void OnEngineStarted() override;
    // The choice dialog (255) over the chains, with their details.
    int ChooseClientCertificate(const CertListSet *offered, int *selection) override;

private:
    CConnectionManager *manager_;
    ConnectDialogRunner dialog_;
};

// The program's frame features: the frame's own (searches and saved pages),
// the connection manager's commands, the save-to-folder dialog, the
// shortcut file reader, auto-cruise and the download dialogs.
class CProgramFeatures : public CFrameFeatures {
public:
    CProgramFeatures(CMainFrame *frame, CConnectionManager *manager, ConnectDialogRunner dialog = ConnectDialog_Run);
    ~CProgramFeatures() override;
    bool ConnectTestUrl(int mode) override { return connection_.ConnectTestUrl(mode); }
    bool CheckConnection() override { return connection_.CheckConnection(); }
    bool ReleaseConnection() override { return connection_.ReleaseConnection(); }
    int Connect() override { return connection_.Connect(); }
    int ConnectDialog() override { return connection_.ConnectDialog(); }
    void SaveToFolderDialog(const QString &image_url) override;
    // The open-item and add-item sheets.
    void ShowOpenItemSheet(int page) override;
    // The shortcut file reader of the bookmarks.
    bool ReadInternetShortcut(const QString &path, QString *url) override;
    // Auto-cruise (auto_cruise_program.cpp): the list, the run, the
    // settings, offline browsing, and the unattended run after a timed start.
    std::vector<AutoCruiseEntry> AutoCruiseEntries() override;
    void RunAutoCruise(int timedStart, int keepRunning) override;
    void ShowAutoCruiseSettings() override;
    void SetOfflineMode(bool offline) override;
    void RunAutoCruiseAtStart() override;
    CDownloadDialogs *DownloadDialogs() override { return &downloads_; }
    // The certificate dialogs: the chain of the secure page, the security
    // page over the frame's preferences, the import of a downloaded file.
    void ShowCertificateDialog(CertList *chain) override;
    void ShowSecurityPage() override;
    void RunCertImport(const QString &path) override;

private:
    CMainFrame *frame_;
    CConnectionFeatures connection_;
    // The frame's download dialogs: the save-as and download dialogs and
    // the desktop's applications.
    CFeatureDownloadDialogs downloads_;
};

// The program's engine host: at engine start it registers the plug-in
// libraries of the data folder's "Plugins" folder with the engine's
// registry and keeps the list the plug-in switches work on. Term must run
// before it is destroyed (the engine's registry points at its entries).
class CProgramHost : public CBrowserHost {
public:
    using CBrowserHost::CBrowserHost;
    int FindPlugins() override;
    CPluginList *PluginList() { return &list_; }

private:
    std::unique_ptr<CEnginePlugins> plugins_;
    CPluginList list_;
};
