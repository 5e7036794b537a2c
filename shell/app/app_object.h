// app_object.h: the browser's application object: the start of the
// browser in its fixed order, the command line, and the end.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "resources/resources.h"
#include "shell/app/file_associations.h"
#include "shell/app/frame_layout.h"
#include "shell/app/main_frame.h"
#include "shell/app/form_style.h"
#include "shell/app/mru_lists.h"
#include "shell/app/page_dialogs.h"
#include "shell/app/program_entry.h"
#include "shell/app/start_command.h"

class CBrowserHostBase;
class CMainFrameSink;
class CBrowserPref;

// A screen both of whose sides are at least 480 pixels is not small; on
// such a screen above 96 DPI the VGA variant is tried first, falling back
// to the normal one.
bool IsSmallScreen(const FrameScreen &screen);
ResourceVariant ChooseResourceVariant(const FrameScreen &screen, bool vga_available, bool normal_available);

// The services the start reaches outside the browser; every one has a
// stand-in that only records the call (in the application's trace).
struct AppServices {
    std::function<bool()> init_sockets;                  // false ends the start
    std::function<bool(ResourceVariant)> load_resources; // false ends the start
    // The preference record and the engine host; the defaults make the real ones.
    std::function<std::unique_ptr<CBrowserPref>()> make_pref;
    std::function<std::unique_ptr<CBrowserHostBase>(CBrowserPref *)> make_host;
    // Reads the URL of an internet shortcut file; false when it cannot.
    std::function<bool(const QString &path, QString *url)> read_shortcut;
    // Opens a saved web archive in the active tab; false when it cannot.
    std::function<bool(const QString &path)> open_saved_page;
    // Starts a program (the settings program); its failure is not reported.
    std::function<void(const QString &program)> start_program;
    // The platform's file-type and protocol handlers.
    AssociationStore associations;
    // The running program's path (for its associations).
    std::function<QString()> program_path;
    FrameServices frame;
    FrameScreen screen = Frame_CurrentScreen();
};

class CQuorvel3App : public ProgramApplication {
public:
    explicit CQuorvel3App(AppServices services = {});
    ~CQuorvel3App() override;

    bool InitInstance(const QString &commandLine) override;
    int ExitInstance() override;
    void DestroyMainWindow() override;
    int64_t OnChannelMessage(const ChannelMessage &message) override;
    // Closes the open menus and dialogs (as Cancel), then the main frame.
    void CloseMainWindow() override;

    void OnCommand(int command);
    CMainFrame *MainFrame() { return frame_.get(); }
    CBrowserHostBase *Host() { return host_.get(); }
    CBrowserPref *Pref() { return pref_.get(); }
    bool PrefsLoaded() const { return prefs_loaded_; }
    // The address, form-input and find histories: loaded once the engine's
    // registrations are made, written on exit before the engine stops.
    CInputHistories &Histories() { return frame_->Histories(); }
    // The steps the start and the end made, in order.
    const QStringList &Trace() const { return trace_; }
    // The messages received from other programs, kept for the frame's
    // handling of them.
    const std::vector<ChannelMessage> &Received() const { return received_; }
    // The settings program beside the browser program.
    static QString SettingsProgram();
    // The product version text: string 45374, else 45287, else "CV".
    static QString ProductVersion();

private:
    void Note(const QString &step) { trace_.push_back(step); }
    void RunCommandLine(const QString &commandLine);
    void AutoCruiseAtStart() { Note(QStringLiteral("AutoCruiseAtStart")); }

    AppServices services_;
    std::unique_ptr<CBrowserPref> pref_;
    std::unique_ptr<CMainFrame> frame_;
    // The frame as the host's notification sink sees it; outlives the host.
    std::unique_ptr<CMainFrameSink> sink_frame_;
    CDialogPresenter presenter_;
    FormStyleImages form_style_;   // the style file's bytes: outlive the host's widget system
    std::unique_ptr<CBrowserHostBase> host_;
    bool prefs_loaded_ = false;
    ResourceVariant resources_ = ResourceVariant::None;
    QStringList trace_;
    std::vector<ChannelMessage> received_;
};
