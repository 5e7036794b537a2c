// downloads.h: fetching external content into the file the save-as dialog
// chose, in a modal progress dialog.
//
// A DownloadJob fetches one response body into one file, one step per
// call, never blocking. A GET is sent again on its own HTTP stream; any
// other method is never sent twice: the engine's running load is taken
// over through the download queue (Download_AddFromLoad) and its body is
// written from there. Only a final status of 2xx is written: any other
// status fails the job and the file is removed. At most 8192 bytes are
// written per step, never past an announced length; files are created
// through the host's file layer (mode 0644, never executable).
//
// CDownloadDialog runs a job on a zero-period timer, shows the target, the
// expected and received byte counts and a progress bar, asks before
// cancelling, gives up after 30 s without a received byte (the clock is
// injectable), and on failure or cancel deletes the partial file and
// moves the file the save-as dialog set aside back under the target's
// name; on success that backup is deleted.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/net/host_net.h"
#include "shell/app/main_frame_documents.h"

struct DownloadQueue;
struct EngineContext;
struct LoadRef;
class CBrowserHost;
class CDocumentSite;
class QLabel;
class QProgressBar;

enum : int32_t {
    DOWNLOAD_BUFFER_SIZE = 8192,
    DOWNLOAD_STALL_MS = 30000,
    // Job states.
    JOB_SENDING = 1,
    JOB_WAITING = 2,
    JOB_RECEIVING = 3,
    JOB_COMPLETE = 4,
    JOB_KEPT = 5,
    JOB_FAILING = 6,
    JOB_CANCELLING = 7,
    JOB_REMOVED = 8,
    // Job errors.
    JOB_OK = 0,
    JOB_NO_MEMORY = 1,
    JOB_BAD_STATUS = 2,
    JOB_NETWORK = 3,
    JOB_FILE = 5,
    // DownloadJob_Step results.
    JOB_FINISHED = 0,
    JOB_GOING_ON = -2,
};

// Dialog template, controls and texts.
enum : int {
    DLG_DOWNLOAD = 220,
    IDC_DOWNLOAD_PROGRESS = 1423,
    IDC_DOWNLOAD_TARGET = 1483,
    IDC_DOWNLOAD_EXPECTED = 1570,
    IDC_DOWNLOAD_RECEIVED = 1567,
    IDC_DOWNLOAD_CANCEL = 1573,
    STR_DOWNLOAD_UNKNOWN = 45076,
    STR_DOWNLOAD_NO_JOB = 45046,
    STR_DOWNLOAD_NO_JOB_CAPTION = 45047,
    STR_DOWNLOAD_FAILED_CAPTION = 45236,
    STR_DOWNLOAD_NO_MEMORY = 45237,
    STR_DOWNLOAD_NETWORK = 45238,
    STR_DOWNLOAD_FILE = 45239,
    STR_DOWNLOAD_CANCEL = 45235,
    STR_DOWNLOAD_CANCEL_CAPTION = 45208,
    DL_BOX_OK = 0x0,
    DL_BOX_OKCANCEL = 0x1,
    DL_BOX_STOP = 0x10,
    DL_BOX_WARNING = 0x30,
    DL_BOX_DEFBUTTON2 = 0x100,
    DL_BOX_IDOK = 1,
    DL_BOX_IDCANCEL = 2,
};

// What the job fetches: the engine's request. The URL and the referrer
// carry one reference each while held (DownloadRequest_Release); the post
// body belongs to the engine's load.
struct DownloadRequest {
    Atom url = nullptr;
    int32_t method = 1;
    Atom referrer = nullptr;
    HeapHandle post_body = nullptr;
};
void DownloadRequest_Release(DownloadRequest *request);

struct DownloadJob {
    HeapHandle stream;        // the HTTP stream of a request sent again, or 0
    const char *path;         // UTF-8 target path (the caller's)
    HostFile file;            // the open target, or -1
    int32_t state;            // JOB_SENDING .. JOB_REMOVED
    int64_t received;         // bytes written to the file
    int64_t expected;         // body length; 0 or less unknown
    char *buffer;             // DOWNLOAD_BUFFER_SIZE bytes on the engine heap
    int32_t buffer_size;
    int32_t error;            // JOB_OK ..
    int32_t status;           // the response's status, -1 not yet
    DownloadQueue *queue;     // a taken-over load: the queue and its entry
    int32_t entry;
    const HostFiles *files;
};

// A job that sends the request again (state 1), or null: out of memory,
// the file cannot be created, the stream cannot be opened or the body not
// attached (nothing is left on disk then). *error_out gets the cause.
DownloadJob *DownloadJob_Create(EngineContext *ctx, const char *utf8Path, const DownloadRequest *request,
                                int32_t *error_out = nullptr);
// A job that takes the engine's running load over through the queue
// (state 2), or null.
DownloadJob *DownloadJob_TakeOver(DownloadQueue *queue, LoadRef *load, const char *utf8Path,
                                  int32_t *error_out = nullptr);
// One step: JOB_GOING_ON, or JOB_FINISHED once the job is in state 5 or 8.
int DownloadJob_Step(DownloadJob *job);
// The state-3 step of a job that sent its request again.
int DownloadJob_ReceiveBody(DownloadJob *job);
// Frees the job (its file closed, its stream closed and destroyed, a
// taken-over entry removed from the queue).
void DownloadJob_Free(DownloadJob *job);
// Checks the job's fields: 1 sound, 0 not.
int DownloadJob_Check(const DownloadJob *job);

// The millisecond tick the stall check reads (wraps at 2^32). Tests
// replace it (null: the system's monotonic clock).
using DownloadClock = std::function<uint32_t()>;
void SetDownloadClock(DownloadClock clock);
uint32_t Download_Tick();

// Where the dialog's messages go: the button chosen.
using DownloadMessageBox = std::function<int(const QString &text, const QString &caption, int style)>;

// What the dialog needs of the main frame and the engine.
struct DownloadSite {
    EngineContext *ctx = nullptr;
    DownloadQueue *queue = nullptr;     // the host's queue (take-over), or null
    int32_t *pending_transfer = nullptr;  // the frame's pending external-content id
    QString target;                     // full path chosen in the save-as dialog
    QString backup;                     // the file set aside, or empty
    int64_t expected = -1;              // -1 unknown
    DownloadMessageBox message_box;     // null: QMessageBox
    // Steps the engine's loads while a taken-over load runs (the modal
    // dialog runs inside the engine pump's step); null none.
    std::function<void()> step_engine;
};

class CDownloadDialog : public QDialog {
public:
    explicit CDownloadDialog(DownloadSite site, QWidget *parent = nullptr);
    ~CDownloadDialog() override;
    // 1 the file was written whole; 0 failed or cancelled; -1 could not start.
    int Run();

    DownloadJob *Job() const { return job_; }
    QProgressBar *Progress() const { return progress_; }

    void reject() override;
    void accept() override {}   // Enter never ends the transfer
    // Shows the received count and moves the bar to it.
    void ShowReceived(int64_t received);

private:
    bool StartDownload();
    void OnTimer();
    void Finish(int result);
    int Box(int text, int caption, int style);

    DownloadSite site_;
    DownloadJob *job_ = nullptr;
    DownloadRequest request_;
    QByteArray path_;
    int64_t last_shown_ = 0;
    uint32_t last_change_ = 0;
    QProgressBar *progress_;
    QLabel *expected_label_, *received_label_;
    int64_t expected_;
    int shift_ = 0;   // the bar's unit: 2^shift bytes
    bool cancel_requested_ = false;
    bool active_ = true;
    bool asking_ = false;
    int32_t taken_transfer_ = 0;   // kept open while its load runs for the job
    int result_ = 0;
    bool ended_ = false;
};

// The frame's download dialogs with the features' save-as and download
// dialogs and the desktop's applications (external_apps).
class CFeatureDownloadDialogs : public CFrameDownloadDialogs {
public:
    explicit CFeatureDownloadDialogs(CMainFrame *frame) : CFrameDownloadDialogs(frame), frame_(frame) {}
    int RunSaveAs(const QString &name, int32_t content_type, int64_t size, SaveAsChoice *choice) override;
    int RunDownload(const QString &path, int64_t size) override;
    bool OpenWithExternalApp(const QString &path, QString *application) override;
    bool ShellOpen(const QString &path) override;

private:
    CMainFrame *frame_;
};
