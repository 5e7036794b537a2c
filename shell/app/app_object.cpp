// app_object.cpp: the start and end of the browser, and the application's commands.
#include "shell/app/page_dialogs.h"
#include "shell/app/small_dialogs.h"
#include "shell/app/app_object.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include "engine/base/charset_jp.h"
#include "engine/core/engine_request.h"
#include "port/folders.h"
#include "port/profile.h"
#include "resources/resources.h"
#include "shell/app/association_store.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_engine.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/main_frame_sink.h"
#include "shell/host/browser_host.h"
#include "shell/host/input_panel.h"

bool IsSmallScreen(const FrameScreen &screen) { return !Resources_IsLargeSize(screen.width, screen.height); }

// A screen that wants VGA but cannot have it takes the normal variant. The reverse does not hold:
// with only VGA available, a screen that does not want it gets None, and None ends InitInstance.
ResourceVariant ChooseResourceVariant(const FrameScreen &screen, bool vga_available, bool normal_available)
{
    if (Resources_WantsVga(screen.width, screen.height, screen.dpi_x) && vga_available)
        return ResourceVariant::Vga;
    return normal_available ? ResourceVariant::Normal : ResourceVariant::None;
}

// Fills the services the caller left empty, so later code calls them without a test;
// frame.message_box may stay empty, and InitInstance tests it. The defaults that capture this read
// frame_ when they are called, not now, since no frame exists before InitInstance.
CQuorvel3App::CQuorvel3App(AppServices services) : services_(std::move(services))
{
    // Text in Shift_JIS reads 0x8160 as the full-width tilde, as the
    // system's own code page does.
    Sjis_SetWaveDashAsFullwidthTilde(true);
    if (!services_.init_sockets)
        services_.init_sockets = [] { return true; };
    if (!services_.load_resources)
        // The resources are linked into the program: both variants are there.
        services_.load_resources = [](ResourceVariant) { return true; };
    if (!services_.make_pref)
        services_.make_pref = [] { return std::make_unique<CBrowserPref>(); };
    if (!services_.make_host)
        services_.make_host = [](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            return std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
        };
    if (!services_.read_shortcut)
        services_.read_shortcut = [this](const QString &path, QString *) {
            Note(QStringLiteral("ReadInternetShortcut ") + path);
            return false;
        };
    if (!services_.open_saved_page)
        services_.open_saved_page = [this](const QString &path) {
            Note(QStringLiteral("OpenSavedPage ") + path);
            return frame_ && frame_->Features()->OpenSavedPage(path);
        };
    if (!services_.start_program)
        services_.start_program = [](const QString &program) { QProcess::startDetached(program, {}); };
    // The associations live in the registry store's classes root.
    AssociationStore &a = services_.associations;
    // One member decides for the whole store: when protocol_backup_exists is empty, the other
    // association functions are replaced as well. A caller with a store of its own must set that
    // member.
    if (!a.protocol_backup_exists)
        a = AssociationStore_Registry();
    if (!services_.program_path)
        services_.program_path = [] { return QCoreApplication::applicationFilePath(); };
    // Set before InitInstance hands services_.frame to the main frame, so that the frame's
    // application commands reach OnCommand.
    if (!services_.frame.app_command)
        services_.frame.app_command = [this](int command) { OnCommand(command); };
    if (!services_.frame.panel_height)
        services_.frame.panel_height = [] {
            int32_t height = 0;
            return GetInputPanelHeight(&height) ? (int)height : 0;
        };
}

CQuorvel3App::~CQuorvel3App()
{
    // Left to themselves the members would go in reverse order of declaration, the host before the
    // frame. The explicit resets take the frame down first, while its host still exists.
    frame_.reset();
    host_.reset();
    // After ExitInstance this is None already; the test catches an application destroyed without
    // that call.
    if (resources_ != ResourceVariant::None)
        Resources_SetVariant(ResourceVariant::None);
    Sjis_SetWaveDashAsFullwidthTilde(false);
}

QString CQuorvel3App::SettingsProgram() { return QDir(Port_ProgramFolder()).filePath(QStringLiteral("QVSetting")); }

QString CQuorvel3App::ProductVersion()
{
    for (int id : {45374, 45287}) {
        QString text = Resources_String(id);
        if (!text.isEmpty())
            return text;
    }
    return QStringLiteral("CV");
}

// Each step uses what the one before it made: the variant before any string, the registry key
// before the preferences, the preferences before the frame, and the frame before the host, whose
// Init takes the frame's link. A false return keeps what was made so far; ExitInstance or the
// destructor releases it.
bool CQuorvel3App::InitInstance(const QString &commandLine)
{
    if (!services_.init_sockets()) {
        Note(QStringLiteral("SocketsFailed"));
        // No resource variant is chosen yet, so the text is a literal and not a resource string.
        if (services_.frame.message_box)
            services_.frame.message_box(nullptr, QStringLiteral("Socket initialization failed"), QString(), MB_OK);
        else
            QMessageBox::warning(nullptr, QString(), QStringLiteral("Socket initialization failed"));
        return false;
    }
    // Both variants are asked for whatever the screen wants, and C++ does not fix which of the two
    // calls runs first. One failed load does not end the start if the other variant can serve.
    resources_ = ChooseResourceVariant(services_.screen, services_.load_resources(ResourceVariant::Vga),
                                       services_.load_resources(ResourceVariant::Normal));
    Note(resources_ == ResourceVariant::Vga ? QStringLiteral("Resources VGA")
         : resources_ == ResourceVariant::Normal ? QStringLiteral("Resources normal")
                                                 : QStringLiteral("Resources none"));
    if (resources_ == ResourceVariant::None)
        return false;
    // Every string from here on comes in the chosen variant.
    Resources_SetVariant(resources_);
    // Every profile section lives under HKEY_CURRENT_USER\Software\Brenholt\QVB35.
    Profile_SetRegistryKey(QStringLiteral("Brenholt"), QStringLiteral("QVB35"));
    pref_ = services_.make_pref();
    // The frame's constructor gets the record already filled. The second Load, after show(), reads
    // the store again, so a loaded field the frame changed meanwhile goes back to its stored
    // value.
    pref_->Load();
    Note(QStringLiteral("LoadPref"));
    frame_ = std::make_unique<CMainFrame>(pref_.get(), services_.screen, services_.frame);
    Note(QStringLiteral("MainFrame"));
    frame_->show();
    pref_->Load();
    pref_->LoadPlatePref();
    // ExitInstance saves on the strength of this flag alone, without testing pref_. The earlier
    // returns happen while pref_ is still null, so the flag must not be set sooner.
    prefs_loaded_ = true;
    Note(QStringLiteral("LoadPref"));
    host_ = services_.make_host(pref_.get());
    frame_->SetHost(host_.get());
    // Only a CBrowserHost takes the sink and the presenter; another host from make_host goes on
    // without them. They are connected before Init, so the host has them when it starts.
    if (auto *host = dynamic_cast<CBrowserHost *>(host_.get())) {
        sink_frame_ = std::make_unique<CMainFrameSink>(frame_.get());
        host->SetSinkFrame(sink_frame_.get());
        host->SetPresenter(&presenter_);
    }
    if (!host_ || !host_->Init(frame_->HostLink())) {
        Note(QStringLiteral("HostInitFailed"));
        return false;
    }
    Note(QStringLiteral("HostInit"));
    FormStyle_Start(host_.get(), *pref_, &form_style_);
    if (EngineContext *engine = host_->Engine())
        ApplyToEngine(*pref_, Pref_EngineCalls(engine));
    if (!host_->RegisterExternalMediaTypes()) {
        Note(QStringLiteral("MediaTypesFailed"));
        return false;
    }
    frame_->Histories().Load();
    Note(QStringLiteral("LoadHistories"));
    if (pref_->UseQuorvelDefault) {
        Note(QStringLiteral("RegisterFileAssociations"));
        RegisterFileAssociations(services_.associations, services_.program_path(), true);
    }
    frame_->ApplyBarVisibility();
    RunCommandLine(commandLine);
    return true;
}

// Needs the frame and the preferences. A shortcut is resolved first into a new start command, so
// the switch below acts on the result: the address read from the file, or what
// ResolveShortcutStart chooses when the reading failed.
void CQuorvel3App::RunCommandLine(const QString &commandLine)
{
    StartCommand start = DecideStartCommand(commandLine);
    if (start.kind == StartKind::OpenShortcut) {
        QString url;
        bool read = services_.read_shortcut(start.argument, &url);
        start = ResolveShortcutStart(read, url);
        if (start.reportUnreadableShortcut)
            frame_->ShowMessageBox(Resources_String(45044), Resources_String(45045), MB_ICONSTOP);
    }
    switch (start.kind) {
    case StartKind::HandleNotification:
        Note(QStringLiteral("HandleNotifications"));
        frame_->StartBrowsing(QString());
        AutoCruiseAtStart();
        break;
    case StartKind::StartPage:
        frame_->StartBrowsing(pref_->StartPageURL);
        break;
    case StartKind::AutoCruise:
        frame_->StartBrowsing(QString());
        AutoCruiseAtStart();
        break;
    case StartKind::OpenArchive:
        // Browsing starts first because the archive opens in the active tab. If it cannot be
        // opened, the user sees the message and the browser stays up.
        frame_->StartBrowsing(QString());
        if (!services_.open_saved_page(start.argument))
            frame_->ShowMessageBox(Resources_String(45044), Resources_String(45045), MB_ICONSTOP);
        break;
    case StartKind::Address:
    case StartKind::OpenShortcut:
        frame_->StartBrowsing(start.argument);
        break;
    }
}

// Undoes the start in an order that matters: tabs, histories, host, preferences, resources. The
// tests let it run after a start that stopped part way, when some of these objects were never
// made.
int CQuorvel3App::ExitInstance()
{
    if (frame_)
        frame_->CloseAllTabs();
    // The address history is written through the engine's key-value store:
    // before the host stops the engine.
    if (frame_ && frame_->Histories().Loaded()) {
        frame_->Histories().Save();
        Note(QStringLiteral("SaveHistories"));
    }
    if (host_) {
        host_->Term();
        Note(QStringLiteral("HostTerm"));
        // The frame lets go of the host before the host is destroyed, or it would keep a pointer
        // to a dead object.
        if (frame_)
            frame_->SetHost(nullptr);
        host_.reset();
    }
    if (prefs_loaded_) {
        pref_->Save();
        Note(QStringLiteral("SavePref"));
    }
    resources_ = ResourceVariant::None;
    Resources_SetVariant(resources_);
    return 0;
}

void CQuorvel3App::DestroyMainWindow()
{
    // The tabs close while the frame is still whole. Afterwards MainFrame() gives null and
    // OnChannelMessage answers 0.
    if (frame_)
        frame_->CloseAllTabs();
    frame_.reset();
}

// Takes several rounds when a loop is nested. With a menu open over a dialog, the first pass
// closes the menu, the second rejects the dialog and the third finds nothing. The dialog's loop is
// still on the stack, so the loop level is 2 and a timer is set; once the level is back to 1, a
// later call closes the frame.
void CQuorvel3App::CloseMainWindow()
{
    enum { NESTED_LOOP_RETRY_MS = 20, MOST_OPEN_WINDOWS = 16 };
    // A pop-up menu or a modal dialog runs a loop of its own: it is closed
    // first (a dialog as by Cancel), and the frame once that loop has
    // ended, so that no dialog's caller goes on with a closed frame.
    for (int i = 0; i < MOST_OPEN_WINDOWS; i++) {
        QWidget *open = QApplication::activePopupWidget();
        if (!open)
            open = QApplication::activeModalWidget();
        if (!open)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(open))
            dialog->reject();
        else if (!open->close())
            break;
        // A window still visible has refused to close. Going on would find the same window again,
        // so the pass ends here.
        if (open->isVisible())
            break;
    }
    // The main event loop counts as level 1. Anything above it means that a caller is still
    // waiting inside exec(), and it can only go on after this function returns.
    if (QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(NESTED_LOOP_RETRY_MS, [this] { CloseMainWindow(); });
        return;
    }
    if (frame_)
        frame_->close();
    else
        QCoreApplication::quit();
}

int64_t CQuorvel3App::OnChannelMessage(const ChannelMessage &message)
{
    // Recorded before it is passed on, so a message that comes while there is no frame is still
    // kept.
    received_.push_back(message);
    return frame_ ? frame_->OnChannelMessage(message) : 0;
}

void CQuorvel3App::OnCommand(int command)
{
    switch (command) {
    case 57664:
    case 32929:
        ShowInputPanel(0);
        Note(QStringLiteral("Dialog 100"));
        CAboutDialog(frame_.get()).DoModal();
        break;
    case 32813:
        ShowInputPanel(0);
        Note(QStringLiteral("Dialog 150"));
        CPagePropertiesDialog(PageFacts_Read(frame_.get()), frame_.get()).DoModal();
        break;
    case 32815:
        // Saved first, so that the store holds the current values when the settings program
        // starts.
        if (pref_)
            pref_->Save();
        services_.start_program(SettingsProgram());
        break;
    case CMD_CERTIFICATES:
        if (frame_)
            frame_->Features()->ShowSecurityPage();
        // The page's protocol switches take effect at once and are kept, and
        // so are the client certificates it imported.
        if (pref_) {
            // Without a host or an engine the switches are not applied now, but they are still
            // saved below, and the next start applies them.
            if (EngineContext *engine = host_ ? host_->Engine() : nullptr)
                ApplyToEngine(*pref_, Pref_EngineCalls(engine));
            pref_->Save();
        }
        if (host_)
            host_->SaveClientCertFile();
        break;
    case CMD_OPEN_ITEM_PAGE4:
        Note(QStringLiteral("ShowOpenItemSheet 4"));
        if (frame_ && frame_->Features())
            frame_->Features()->ShowOpenItemSheet(4);
        break;
    default:
        break;
    }
}
