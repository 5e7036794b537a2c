// host_downloads.h: the host's downloads and the files the engine hands over.
//
// Two ways bring a file to the user. Content the engine cannot show
// reaches the sink as external content (request kind 19): a local file is
// opened with the application registered for it; anything else is saved
// where the save-as dialog says and fetched by the download dialog, then
// opened (certificate files go to the certificate import). Background
// downloads of the host's download queue report through deferred results
// (kinds 2001 to 2005): may it start, its file, its data, its end.
//
// The host keeps one CDownloadRecord per background download from the
// moment its file was chosen (kind 2003) until it ends (kind 2005). The
// data go to a download file beside the target ("<hex time>d"); only a
// download that ended whole is renamed over the target, in one step, and
// only then is a file it replaces dropped. A download that fails removes
// its download file and leaves the target as it was.
//
// A downloaded file is never opened without asking: the file-action
// dialog runs for every download, and files that are executable or of an
// executable type are saved only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "engine/net/download_queue.h"

struct EngineContext;
struct EnginePump;
class CBrowserHost;

// Record states.
enum : int32_t {
    DOWNLOAD_RECORD_NEW = 0,
    DOWNLOAD_RECORD_RUNNING = 1,
    DOWNLOAD_RECORD_FINISHED = 2,
    DOWNLOAD_RECORD_STOPPED = 3,
    DOWNLOAD_RECORD_FAILED = 4,
};

// Resource strings of the downloads.
enum : int {
    IDS_DOWNLOAD_CAPTION = 45094,
    IDS_OPEN_FAILED = 45174,
    IDS_OPEN_CAPTION = 45175,
    IDS_FILE_SAVED = 45225,
    IDS_FILE_SAVED_CAPTION = 45227,
    IDS_DOWNLOAD_REPORT_CAPTION = 45236,
    IDS_DOWNLOAD_FAILED = 45237,
    IDS_DOWNLOAD_ENDED = 45239,
    IDS_FILE_ACTION = 45256,
    IDS_NO_APPLICATION = 45257,
};

// Message-box styles of the downloads.
enum : int { DL_MB_OK = 0x0, DL_MB_ICONHAND = 0x10, DL_MB_ICONASTERISK = 0x40 };

// One background download of the host's list.
struct CDownloadRecord {
    QString final_path;      // folder, "/" and file name (made unique among running records)
    QString file_name;       // as chosen
    QString folder;
    QString download_path;   // the file that receives the data
    QString extension;       // after the last "." of the name; empty without one
    int64_t expected_size = -1;   // bytes; -1 unknown
    int32_t download_id = 0;      // the engine's entry id
    int32_t state = DOWNLOAD_RECORD_NEW;
    int32_t content_type = -1;    // the entry's content type when the file was chosen
    int64_t total = -1;           // the entry's total then
    QString replaced_path;   // a file the download replaces; empty none
    int64_t start_time = 0;  // seconds since 1970
};

// What the save-as dialog gives back.
struct SaveAsChoice {
    QString folder;
    QString name;
    QString replaced;   // a file the download replaces, or empty
};

// The dialogs and services of the browser features the downloads use.
class CDownloadDialogs {
public:
    virtual ~CDownloadDialogs() = default;
    // The save-as dialog: 1 (OK) with the choice filled, 2 (Cancel), or
    // another code when it failed.
    virtual int RunSaveAs(const QString &name, int32_t content_type, int64_t size, SaveAsChoice *choice) = 0;
    // The download dialog writes the pending transfer to the path: -1
    // failed, 0 nothing saved, another code when the file was written.
    virtual int RunDownload(const QString &path, int64_t size) = 0;
    // The file-action dialog: 2 (Cancel) not to open; *stop_asking when
    // its check box was ticked.
    virtual int RunFileAction(const QString &text, const QString &application, const QString &file,
                              bool *stop_asking) = 0;
    virtual void RunCertImport(const QString &path) = 0;
    // The file-selection dialog: 1 with the chosen path.
    virtual int RunFileSelect(QString *path) = 0;
    // The application registered for the file's type: false when none.
    virtual bool OpenWithExternalApp(const QString &path, QString *application) = 0;
    // Opens the file with its application: false when that failed.
    virtual bool ShellOpen(const QString &path) = 0;
};

// What the host's downloads and stored pages need of the main frame: its
// message box, the dialogs, full screen, the download animation and the
// ConfirmAtLaunch preference, and the state of the pending external
// transfer. The main frame fills one (the application's document site)
// and hands it to the host (CBrowserHostBase::SetDownloadSite).
class CDownloadSite {
public:
    virtual ~CDownloadSite() = default;
    // A modal box over the frame: the button chosen.
    virtual int MessageBox(const QString &text, const QString &caption, int style) = 0;
    virtual bool DownloadAnimationRunning() { return false; }
    virtual void StartDownloadAnimation() {}
    virtual void StopDownloadAnimation() {}
    virtual void LeaveFullScreen() {}
    virtual bool ConfirmAtLaunch() { return true; }
    virtual CDownloadDialogs *Dialogs() = 0;

    // The pending external transfer (0 none), the paths the save-as dialog
    // chose for it, its expected size; the background downloads running.
    int32_t pending_transfer = 0;
    QString save_path, second_path;
    int64_t expected_size = 0;
    int running_downloads = 0;
};

// A stand-in that notes each call in `calls` and answers as set.
class CRecordingDownloadDialogs : public CDownloadDialogs {
public:
    int RunSaveAs(const QString &name, int32_t content_type, int64_t size, SaveAsChoice *choice) override;
    int RunDownload(const QString &path, int64_t size) override;
    int RunFileAction(const QString &text, const QString &application, const QString &file,
                      bool *stop_asking) override;
    void RunCertImport(const QString &path) override;
    int RunFileSelect(QString *path) override;
    bool OpenWithExternalApp(const QString &path, QString *application) override;
    bool ShellOpen(const QString &path) override;

    int save_as = 2;           // the save-as dialog's answer
    SaveAsChoice choice;       // and its choice
    int download = 0;          // the download dialog's answer
    int file_action = 2;       // the file-action dialog's answer
    bool stop_asking = false;
    int file_select = 0;       // the file-selection dialog's answer
    QString selected;          // and its path
    QString application;       // empty: no application registered
    bool open_succeeds = true;
    QStringList calls;
};

// The host's download queue with its three listeners (every type, and
// the two archive types bound to downloads) and the list of records.
struct HostDownloads {
    DownloadQueue queue;
    bool started = false;
    int32_t listeners[3] = {};
    std::vector<CDownloadRecord> records;
};

// Starts the queue on the engine's loader and installs the listeners:
// false when it cannot.
bool HostDownloads_Start(HostDownloads *downloads, EngineContext *ctx);
// Stops every download, frees the queue and removes the download files
// of the records still in the list.
void HostDownloads_Stop(HostDownloads *downloads);
// Adds a download of the address (UTF-8) with the host's listener for
// every type and lets it wait for its start: the entry's id, or 0.
int32_t HostDownloads_Add(HostDownloads *downloads, const QByteArray &url);
// The record of the engine's download id, or null.
CDownloadRecord *HostDownloads_Find(HostDownloads *downloads, int32_t download_id);

// The number of records in state 0 with the record's file name and folder.
int CountDownloads(const HostDownloads *downloads, const CDownloadRecord &record);
// "name~N.ext" from "name.ext" (N > 0), in the folder of the path.
QString UniqueDownloadPath(const QString &path, int n);
// Whether the file may run as a program: its mode allows execution, it
// starts like an ELF program or a script, or its name is of a type that
// runs (shell scripts, desktop entries, installers).
bool IsExecutableFile(const QString &path);

// The pending-download hook (the pump's after-step hook): runs the
// pending transfer's download dialog, then the download scheduler; the
// scheduler's next deadline in ms.
int32_t HostDownloads_PumpHook(EnginePump *pump);
// Runs the download dialog for the main frame's pending transfer, then
// opens or imports the saved file. 0x7FFFFFFF.
int32_t RunPendingDownload(CBrowserHost *host);
