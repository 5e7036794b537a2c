// feature_platform.cpp: the frame's and the engine host's platform
// operations over the connection manager and the desktop's opener.
#include "shell/features/feature_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QTimer>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/net/load_request.h"
#include "shell/app/frame_command_table.h"
#include "shell/app/main_frame.h"
#include "shell/features/auto_cruise_schedule.h"
#include "shell/features/auto_cruise_settings.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/bookmark_tree.h"
#include "shell/features/cert_dialogs.h"
#include "shell/features/certificates.h"
#include "shell/features/external_apps.h"
#include "shell/features/file_utils.h"
#include "shell/features/open_item_sheets.h"
#include "shell/features/save_to_folder_dialog.h"
#include "port/folders.h"

// Carries out requests of the frame and the engine host by building a dialog or a set of callbacks
// and passing it to the code that does the work; a leading :: picks the free function over the
// method of the same name. Two pieces of global state are tied to the frame: the constructor of
// CProgramFeatures points AutoCruise_DisplayUrl at it and ShowOpenItemSheet binds the open-item
// context to it, and the destructor undoes both. The host keeps its plug-in registry across engine
// starts.
int ConnectDialog_Run(int mode)
{
    CConnectDialog dialog(mode);
    return dialog.DoModal();
}

void CFeaturePlatform::ShellOpen(const QString &url) { ::ShellOpen(url); }

void CFeaturePlatform::OnEngineStarted() { (void)StartBookmarkTreeLoader(); }
// Writes `selection` on both outcomes: the dialog's choice after OK, -1 after any other end code,
// which is also returned as a cancel.
int CFeaturePlatform::ChooseClientCertificate(const CertListSet *offered, int *selection)
{
    CCertificateChoiceDialog dialog(offered);
    int result = RunListDialog(&dialog);
    *selection = result == KIT_IDOK ? dialog.chosen : -1;
    if (CMainFrame *frame = CMainFrame::Main())
        frame->LeaveFullScreen();
    return result == KIT_IDOK ? BOX_IDOK : BOX_IDCANCEL;
}

CProgramFeatures::CProgramFeatures(CMainFrame *frame, CConnectionManager *manager, ConnectDialogRunner dialog)
    : CFrameFeatures(frame), frame_(frame), connection_(manager, std::move(dialog)), downloads_(frame)
{
    // Every way into the auto-cruise entry sheet (bookmarks, visual
    // bookmarks, history, the list page) shows and matches addresses in
    // the frame's display form.
    AutoCruise_DisplayUrl = [frame](const QString &url) { return frame->DecodeIdnUrl(url); };
}

CProgramFeatures::~CProgramFeatures()
{
    // The installed function holds a raw frame pointer and would outlive this object, so one that
    // returns the address unchanged takes its place.
    AutoCruise_DisplayUrl = [](const QString &url) { return url; };
    // The context is shared and may by now belong to another frame, so it is unbound only while it
    // holds this frame's preferences. frame_ must still be alive here.
    if (OpenItem_Context().site && OpenItem_Context().pref == frame_->Pref())
        OpenItem_BindFrame(nullptr);
}

void CProgramFeatures::ShowOpenItemSheet(int page)
{
    OpenItem_BindFrame(frame_);
    ::ShowOpenItemSheet(page);
}

void CProgramFeatures::SaveToFolderDialog(const QString &image_url)
{
    CSaveToFolderFeatures(frame_->Documents()).SaveToFolderDialog(image_url);
}

bool CProgramFeatures::ReadInternetShortcut(const QString &path, QString *url) { return ::ReadInternetShortcut(path, url); }

// Answers 1 even when no library was found or registered: the results of RegisterPlugin are
// dropped, so one failing library does not keep the next from being tried.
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
    // Comes after both registrations, so that the list is built from the complete registry.
    BuildPluginList(&list_, plugins_.get());
    return 1;
}

void CProgramFeatures::RunAutoCruiseAtStart()
{
    // The timer lives on the stack and host.keep_awake captures it by reference, so the callbacks
    // must not be called after this method returns.
    QTimer keep_awake;
    keep_awake.setInterval(KEEP_AWAKE_PERIOD_MS);
    QObject::connect(&keep_awake, &QTimer::timeout, [] { KeepAwakeTimerProc(); });
    AutoCruiseStartHost host;
    host.sleep = [](int ms) { QThread::msleep((unsigned long)ms); };
    host.keep_awake = [&keep_awake](bool on) { on ? keep_awake.start() : keep_awake.stop(); };
    host.set_timed_start = [this] { frame_->AutoCruiseTimedStart() = 1; };
    host.run = [this] { frame_->OnCommand(CMD_AUTO_CRUISE_RUN); };
    host.keep_running = [this] { return frame_->AutoCruiseKeepRunning(); };
    // QCoreApplication::exit does nothing before the event loop runs. The queued call waits for
    // the loop, and lets the current calls return first.
    host.post_quit = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
    (void)::RunAutoCruiseAtStart(host);
}

void CProgramFeatures::ShowCertificateDialog(CertList *chain)
{
    if (!chain)
        return;
    CCertificateDetailDialog dialog(nullptr, chain);
    ::ShowCertificateDialog(&dialog);
}

// The page's protocol comes from the connection that brought it.
void CProgramFeatures::ShowSecurityPage()
{
    CBrowserTab *tab = frame_->GetActiveTab();
    DocumentFrame *top = tab && tab->window ? tab->window->top_frame : nullptr;
    LoadHandle *load = top ? top->document_load : nullptr;
    // Stays in force when there is no tab, window, top frame or load, or when the load has no
    // security info.
    uint32_t protocol = SECURITY_PAGE_NOT_SECURE;
    if (load && LoadHandle_GetSecurityInfo(load)) {
        protocol = LoadHandle_GetTlsVersion(load);
        // A load with security info but no known version would otherwise read as not secure; it is
        // shown as an unknown protocol instead.
        if (protocol == SECURITY_PAGE_NOT_SECURE)
            protocol = SECURITY_PROTOCOL_UNKNOWN;
    }
    ::ShowSecurityPage(frame_->Pref(), protocol);
}

void CProgramFeatures::RunCertImport(const QString &path)
{
    CCertImportDialog dialog(path, true);
    dialog.DoModal();
}
