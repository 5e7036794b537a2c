// downloads.cpp: the download job, the download dialog and the frame's
// download dialogs on the features.
#include "shell/features/downloads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/core/engine_steps.h"
#include "engine/core/external_content.h"
#include "engine/net/download_queue.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/document_ops.h"
#include "shell/app/main_frame.h"
#include "shell/features/external_apps.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/save_as.h"
#include "shell/host/browser_host.h"

// ---------------------------------------------------------------------------
// The job

void DownloadRequest_Release(DownloadRequest *request)
{
    // Null fields are skipped and the struct is reset at the end, so a second call does nothing.
    // CDownloadDialog relies on that: OnTimer releases the request when the job ends and the
    // destructor releases it again. The post body is dropped without being freed, because it is
    // not owned here.
    if (request->url)
        Atom_AddRef(request->url, -1);
    if (request->referrer)
        Atom_AddRef(request->referrer, -1);
    *request = DownloadRequest{};
}

namespace {

bool Is2xx(int32_t status) { return status >= 200 && status <= 299; }

// The referrer sent with a request sent again: an http: referrer, or an
// https: one for an https: address only.
Atom ReferrerFor(Atom url, Atom referrer)
{
    if (!url || !referrer)
        return nullptr;
    const char *r = Atom_Text(referrer);
    int32_t rn = Atom_Length(referrer);
    const char *u = Atom_Text(url);
    int32_t un = Atom_Length(url);
    // Compares without regard to case by setting bit 0x20, so 'H' (0x48) becomes 'h' (0x68), while
    // ':' already has that bit. The prefix itself must be given in lower case.
    auto starts = [](const char *text, int32_t n, const char *prefix) {
        int32_t k = (int32_t)std::strlen(prefix);
        if (n < k)
            return false;
        for (int32_t i = 0; i < k; i++)
            if ((text[i] | 0x20) != prefix[i])
                return false;
        return true;
    };
    // "https:" does not pass the first test, since its fifth character is 's' and not ':'. An
    // https: referrer with an http: address therefore ends in null and no referrer is sent.
    if (starts(r, rn, "http:") || (starts(r, rn, "https:") && starts(u, un, "https:")))
        return referrer;
    return nullptr;
}

// Closes the target if it is open, and with `remove` deletes it by path. The deletion does not
// depend on an open file: a job cancelled just after JOB_COMPLETE closed its file still has that
// file removed.
void CloseFile(DownloadJob *job, bool remove)
{
    if (job->file != -1) {
        job->files->close(job->files->ctx, job->file);
        job->file = -1;
    }
    if (remove && job->path)
        (void)job->files->remove(job->files->ctx, job->path);
}

DownloadJob *NewJob(const char *path)
{
    auto *job = (DownloadJob *)Heap_Alloc((int64_t)sizeof(DownloadJob));
    if (!job)
        return nullptr;
    // Zeroing leaves every pointer null, but 0 is not the "no file" mark, so `file` is set to -1
    // separately below. CloseFile and DownloadJob_Free test for -1.
    std::memset((void *)job, 0, sizeof *job);
    job->buffer_size = DOWNLOAD_BUFFER_SIZE;
    // The pointer is kept, not the text, so the caller's path must stay unchanged in memory until
    // the job is freed.
    job->path = path;
    job->file = -1;
    job->state = JOB_SENDING;
    job->status = -1;
    job->files = &HostFileServices;
    return job;
}

// Only records the failure; nothing is closed or deleted here. The next DownloadJob_Step cleans up
// and moves to JOB_REMOVED, and the one after that returns JOB_FINISHED.
void Fail(DownloadJob *job, int32_t error)
{
    job->error = error;
    job->state = JOB_FAILING;
}

// The bytes a taken-over load holds that the file has not taken yet.
int64_t HeldBytes(const LoadRef *load)
{
    if (!load || !load->job || !load->job->stream)
        return 0;
    // With 9000 bytes received and 8192 consumed, 808 are still held.
    return (int64_t)load->job->stream->received - load->job->consumed;
}

// The step for a job with a queue. It sends and receives nothing itself: it follows the queue
// entry's state and asks the queue to write what has arrived. The entry is looked up afresh in
// each step, and one that has vanished while waiting or receiving counts as a network failure.
int TakeOverStep(DownloadJob *job)
{
    DownloadEntry e{};
    bool known = Download_Get(job->queue, job->entry, &e);
    switch (job->state) {
    case JOB_WAITING: {
        if (!known) {
            Fail(job, JOB_NETWORK);
            break;
        }
        LoadJob *load = e.load ? e.load->job : nullptr;
        // A status of 0 or more means the response has begun. Below that, the load is either still
        // on its way, and the state stays, or it is gone or ended without a status, which fails
        // the job.
        if (load && load->status >= 0) {
            job->status = load->status;
            if (!Is2xx(load->status)) {
                // An error page is not the file.
                Fail(job, JOB_BAD_STATUS);
                break;
            }
            // A negative length means unknown and is stored as 0, the value the later tests of
            // `expected` treat as unknown.
            job->expected = load->stream && load->stream->expected >= 0 ? load->stream->expected : 0;
            job->state = JOB_RECEIVING;
        } else if (!load || (load->flags & (JOB_DONE | JOB_FAILED))) {
            Fail(job, JOB_NETWORK);
        }
        break;
    }
    case JOB_RECEIVING: {
        if (!known) {
            Fail(job, JOB_NETWORK);
            break;
        }
        if (e.load) {
            (void)Download_WriteData(job->queue, job->entry);
            // `e` is a local copy, so it must be read again after the write, or the byte counts
            // and the state below would be those from before it.
            if (!Download_Get(job->queue, job->entry, &e)) {
                Fail(job, JOB_NETWORK);
                break;
            }
            if (e.load && HeldBytes(e.load) > 0) {
                // The file did not take every byte: the write failed.
                Fail(job, JOB_FILE);
                break;
            }
        }
        job->received = e.written + e.load_written;
        if ((e.state & DOWNLOAD_STATE_MASK) == DOWNLOAD_STOPPED) {
            if (e.state & DOWNLOAD_FAILED)
                Fail(job, JOB_NETWORK);
            else {
                // With no announced length, the count received becomes the length once the queue
                // has stopped without failure.
                if (job->expected <= 0)
                    job->expected = job->received;
                job->state = JOB_COMPLETE;
            }
        }
        break;
    }
    case JOB_COMPLETE: job->state = JOB_KEPT; break;
    case JOB_FAILING:
    case JOB_CANCELLING:
        if (known)
            (void)Download_Remove(job->queue, job->entry);
        // Clearing the entry keeps DownloadJob_Free from looking it up and removing it a second
        // time.
        job->entry = 0;
        if (job->path)
            (void)job->files->remove(job->files->ctx, job->path);
        job->state = JOB_REMOVED;
        break;
    default: break;
    }
    return JOB_GOING_ON;
}

}  // namespace

DownloadJob *DownloadJob_Create(EngineContext *ctx, const char *utf8Path, const DownloadRequest *request,
                                int32_t *error_out)
{
    // This default also covers the early returns, so missing arguments are reported as
    // JOB_NO_MEMORY too. Later steps replace it when they fail for another reason.
    int32_t error = JOB_NO_MEMORY;
    if (error_out)
        *error_out = error;
    if (!ctx || !ctx->net || !utf8Path || !request || !request->url)
        return nullptr;
    HandleString extra = HStr_Create("", 0);
    if (!extra)
        return nullptr;
    DownloadJob *job = NewJob(utf8Path);
    bool ok = job != nullptr;
    // The job calls through this table of functions for every file operation, so it is checked
    // before the first call.
    if (ok && !HostFiles_Complete(job->files)) {
        ok = false;
        error = JOB_FILE;
    }
    if (ok) {
        job->buffer = (char *)Heap_Alloc(DOWNLOAD_BUFFER_SIZE);
        ok = job->buffer != nullptr;
    }
    if (ok) {
        // A symbolic link put where the file goes is not followed.
        job->file = job->files->open(job->files->ctx, utf8Path,
                                     FILE_MODE_WRITE | FILE_CREATE_ALWAYS | FILE_NO_FOLLOW);
        if (job->file == -1) {
            ok = false;
            error = JOB_FILE;
        }
    }
    if (ok) {
        job->stream = HttpStream_Create(&ctx->net->library);
        ok = job->stream && HttpStream_Open(job->stream, request->method, request->url, extra,
                                            ReferrerFor(request->url, request->referrer),
                                            ctx->net->connection_mode, ctx->net->request_line_mode) == 0;
        // Set whether or not the stream opened, since `error` is read only on failure. From here
        // on a failure, including one in attaching the post body, is reported as JOB_NETWORK.
        error = JOB_NETWORK;
    }
    if (ok && request->post_body)
        ok = HttpStream_SetPostBody(job->stream, request->post_body) == 0;
    Heap_FreeHandleAndBlock(extra);
    if (!ok) {
        if (job) {
            // The file is deleted only if this job opened it. When the open itself failed,
            // whatever stands at the path is left alone.
            CloseFile(job, job->file != -1);
            if (job->stream)
                HttpStream_Destroy(job->stream);
            if (job->buffer)
                Heap_Free(job->buffer);
            Heap_Free(job);
        }
        if (error_out)
            *error_out = error;
        return nullptr;
    }
    if (error_out)
        *error_out = JOB_OK;
    return job;
}

DownloadJob *DownloadJob_TakeOver(DownloadQueue *queue, LoadRef *load, const char *utf8Path, int32_t *error_out)
{
    if (error_out)
        *error_out = JOB_NO_MEMORY;
    if (!queue || !load || !load->job || !utf8Path)
        return nullptr;
    DownloadJob *job = NewJob(utf8Path);
    if (!job)
        return nullptr;
    // Replaces the default from NewJob with the queue's own file functions, so that the job
    // deletes the file through the same layer the queue works with.
    job->files = &queue->files;
    // The queue takes a LoadHandle while the caller has a LoadRef, so the fields needed are copied
    // into a local one.
    LoadHandle view{};
    view.job = load->job;
    view.flags = load->flags;
    view.referrer = load->referrer;
    view.charset = load->charset;
    view.content_type_override = load->content_type_override;
    view.forced_charset = -2;
    view.part_length = -1;
    // The queue adds its own reference to the running job: nothing is sent again.
    job->queue = queue;
    job->entry = Download_AddFromLoad(queue, &view);
    if (!job->entry || Download_SetFile(queue, job->entry, utf8Path) != 0) {
        // A nonzero entry means the add worked and setting the file failed, hence JOB_FILE. In
        // that case the entry is removed first and then the file. The job owns nothing else yet,
        // so Heap_Free is enough.
        if (error_out)
            *error_out = job->entry ? JOB_FILE : JOB_NO_MEMORY;
        if (job->entry) {
            (void)Download_Remove(queue, job->entry);
            (void)queue->files.remove(queue->files.ctx, utf8Path);
        }
        Heap_Free(job);
        return nullptr;
    }
    // The engine has already issued the request, so JOB_SENDING is skipped.
    job->state = JOB_WAITING;
    if (error_out)
        *error_out = JOB_OK;
    return job;
}

int DownloadJob_ReceiveBody(DownloadJob *job)
{
    int32_t want = job->buffer_size;
    // Asks for no more than the rest of an announced length: with 10000 expected and 8192
    // received, `want` is 1808. If nothing is left, the stream is not called and `r` is 0, the end
    // of the body.
    if (job->expected > 0 && job->expected - job->received < want)
        want = (int32_t)(job->expected - job->received);
    int32_t count = 0, left = 0;
    int r = want > 0 ? HttpStream_ReceiveStep(job->stream, job->buffer, want, &count, &left) : 0;
    // 0 is the end of the body, and -2 and -3 mean the transfer goes on; any other result is an
    // error. The bytes in `count` are still written in all three accepted cases.
    if (r < -3 || r == -1 || r > 0) {
        Fail(job, JOB_NETWORK);
        return JOB_GOING_ON;
    }
    // `count` bounds the write loop over the buffer, so a value outside 0 to `want` is refused
    // before it is used.
    if (count < 0 || count > want) {
        Fail(job, JOB_NETWORK);
        return JOB_GOING_ON;
    }
    int32_t done = 0;
    // A write may take only part of the data: if 5000 of 8192 bytes go out, the next round offers
    // the remaining 3192 from offset 5000. A result of 0 counts as failure, as the loop would
    // otherwise never end.
    while (done < count) {
        int32_t n = job->files->write(job->files->ctx, job->file, job->buffer + done, count - done);
        if (n <= 0) {
            Fail(job, JOB_FILE);
            return JOB_GOING_ON;
        }
        done += n;
    }
    // Counted only after the whole piece is in the file; a write that fails midway leaves
    // `received` as it was.
    job->received += count;
    // With a known length the count decides, so the job completes on the last byte without waiting
    // for the stream to report its end. With an unknown length that report is the only sign of
    // completion.
    if (job->expected > 0) {
        if (job->received >= job->expected)
            job->state = JOB_COMPLETE;
        else if (r == 0)
            Fail(job, JOB_NETWORK);   // the body ended short of its length
    } else if (r == 0) {
        job->expected = job->received;
        job->state = JOB_COMPLETE;
    }
    return JOB_GOING_ON;
}

// Moves the job by at most one state per call. A null job, or one in JOB_KEPT or JOB_REMOVED, is
// finished. JOB_COMPLETE and JOB_FAILING are not yet ends: each needs one more step to close the
// file, and to delete it in the second case.
int DownloadJob_Step(DownloadJob *job)
{
    if (!job)
        return JOB_FINISHED;
    if (job->state == JOB_KEPT || job->state == JOB_REMOVED)
        return JOB_FINISHED;
    if (job->queue)
        return TakeOverStep(job);
    switch (job->state) {
    case JOB_SENDING: {
        int32_t left = 0;
        int r = HttpStream_SendStep(job->stream, &left);
        if (r == 0)
            job->state = JOB_WAITING;
        else if (r != -2 && r != -3)
            Fail(job, JOB_NETWORK);
        break;
    }
    case JOB_WAITING: {
        int32_t count = 0, left = 0;
        // No buffer is given, so this call only moves the response headers forward; body bytes are
        // read from JOB_RECEIVING on.
        int r = HttpStream_ReceiveStep(job->stream, nullptr, 0, &count, &left);
        if (r < -3 || r == -1 || r > 0) {
            Fail(job, JOB_NETWORK);
            break;
        }
        // The fields are copied out while the stream is locked, because the pointer must not be
        // used after the unlock.
        auto *s = (HttpStream *)Heap_Lock(job->stream);
        bool headers = (s->flags & HS_RESPONSE_HEADERS_DONE) != 0;
        int32_t status = s->status;
        int64_t length = s->content_length;
        Heap_Unlock(job->stream);
        if (!headers)
            break;
        job->status = status;
        if (!Is2xx(status)) {
            // An error page is not the file.
            Fail(job, JOB_BAD_STATUS);
            break;
        }
        // A length of 0 is stored like an unknown one, so such a body is read until the stream
        // reports its end.
        job->expected = length > 0 ? length : 0;
        job->state = JOB_RECEIVING;
        break;
    }
    case JOB_RECEIVING: return DownloadJob_ReceiveBody(job);
    case JOB_COMPLETE:
        CloseFile(job, false);
        job->state = JOB_KEPT;
        break;
    case JOB_FAILING:
    case JOB_CANCELLING:
        CloseFile(job, true);
        job->state = JOB_REMOVED;
        break;
    default: Fail(job, JOB_NETWORK); break;
    }
    return JOB_GOING_ON;
}

// Works in any state. A file still open is deleted unless the job reached JOB_COMPLETE or
// JOB_KEPT, so a job dropped midway leaves no partial file of its own. The entry is looked up
// first because the queue may no longer have it.
void DownloadJob_Free(DownloadJob *job)
{
    if (!job)
        return;
    if (job->queue && job->entry) {
        DownloadEntry e{};
        if (Download_Get(job->queue, job->entry, &e))
            (void)Download_Remove(job->queue, job->entry);
    }
    if (job->file != -1)
        CloseFile(job, job->state != JOB_COMPLETE && job->state != JOB_KEPT);
    if (job->stream) {
        HttpStream_Close(job->stream);
        HttpStream_Destroy(job->stream);
    }
    if (job->buffer)
        Heap_Free(job->buffer);
    Heap_Free(job);
}

int DownloadJob_Check(const DownloadJob *job)
{
    if (!job)
        return 0;
    if (job->state < JOB_SENDING || job->state > JOB_REMOVED)
        return 0;
    if (job->buffer_size != DOWNLOAD_BUFFER_SIZE || job->received < 0 || !job->files)
        return 0;
    if (job->expected > 0 && job->received > job->expected)
        return 0;
    // The two kinds of job exclude each other: a taken-over one has no stream, buffer or open file
    // of its own, while one that sends its request again must have both stream and buffer.
    if (job->queue ? (job->stream || job->buffer || job->file != -1) : (!job->stream || !job->buffer))
        return 0;
    if ((job->state == JOB_KEPT || job->state == JOB_REMOVED) && job->file != -1)
        return 0;
    if (job->error < JOB_OK || job->error > JOB_FILE)
        return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// The clock

namespace {
DownloadClock &ClockHook()
{
    // Built on first use, so a clock can be set before this file's other statics exist.
    static DownloadClock clock;
    return clock;
}
}  // namespace

void SetDownloadClock(DownloadClock clock) { ClockHook() = std::move(clock); }

uint32_t Download_Tick()
{
    if (ClockHook())
        return ClockHook()();
    // Started by the first call, so ticks count from then. Callers should use only differences
    // between ticks, as the cast wraps.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return (uint32_t)started.elapsed();
}

// ---------------------------------------------------------------------------
// CDownloadDialog

CDownloadDialog::CDownloadDialog(DownloadSite site, QWidget *parent)
    : QDialog(parent), site_(std::move(site)), path_(QFile::encodeName(site_.target)), expected_(site_.expected)
{
    setObjectName(QStringLiteral("dlg_%1").arg(DLG_DOWNLOAD));
    setWindowTitle(Resources_String(STR_DOWNLOAD_FAILED_CAPTION));
    auto *layout = new QVBoxLayout(this);
    auto *target = new QLabel(site_.target, this);
    SetControlId(target, IDC_DOWNLOAD_TARGET);
    target->setWordWrap(true);
    expected_label_ = new QLabel(this);
    SetControlId(expected_label_, IDC_DOWNLOAD_EXPECTED);
    received_label_ = new QLabel(QStringLiteral("0"), this);
    SetControlId(received_label_, IDC_DOWNLOAD_RECEIVED);
    progress_ = new QProgressBar(this);
    SetControlId(progress_, IDC_DOWNLOAD_PROGRESS);
    auto *cancel = new QPushButton(QApplication::translate("QDialogButtonBox", "Cancel"), this);
    SetControlId(cancel, IDC_DOWNLOAD_CANCEL);
    // Push buttons in a QDialog are auto-default otherwise, and Enter would then press Cancel.
    cancel->setAutoDefault(false);
    layout->addWidget(target);
    layout->addWidget(expected_label_);
    layout->addWidget(received_label_);
    layout->addWidget(progress_);
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &CDownloadDialog::reject);
    if (expected_ != -1) {
        expected_label_->setText(QString::number(expected_));
        // The bar counts in units of 2^shift bytes, so that sizes above
        // 2 GiB fit its range.
        while ((std::max<int64_t>(expected_, 0) >> shift_) > INT32_MAX)
            shift_++;
        progress_->setRange(0, (int)(std::max<int64_t>(expected_, 0) >> shift_));
    } else {
        expected_label_->setText(Resources_String(STR_DOWNLOAD_UNKNOWN));
        progress_->setRange(0, 100);
    }
    progress_->setValue(0);
}

// After a normal end OnTimer has already cleared all of this. Otherwise the job goes first, since
// a taken-over load is kept running by the transfer closed last.
CDownloadDialog::~CDownloadDialog()
{
    if (job_)
        DownloadJob_Free(job_);
    DownloadRequest_Release(&request_);
    if (taken_transfer_ && site_.ctx)
        ExternalContent_Close(&site_.ctx->external, taken_transfer_);
}

int CDownloadDialog::Box(int text, int caption, int style)
{
    if (site_.message_box)
        return site_.message_box(Resources_String(text), Resources_String(caption), style);
    // The icon bits are compared under a mask, because DL_BOX_WARNING (0x30) also contains the bit
    // of DL_BOX_STOP (0x10).
    QMessageBox::Icon icon = (style & 0xF0) == DL_BOX_STOP ? QMessageBox::Critical : QMessageBox::Warning;
    QMessageBox box(icon, Resources_String(caption), Resources_String(text),
                    (style & 0xF) == DL_BOX_OKCANCEL ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, this);
    if (style & DL_BOX_DEFBUTTON2)
        box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok ? DL_BOX_IDOK : DL_BOX_IDCANCEL;
}

// Picks the way to fetch by the load's method and creates the job. It returns false with result_ 0
// when there is no pending transfer with a running load, silently, or when no job could be made,
// after a message.
bool CDownloadDialog::StartDownload()
{
    active_ = true;
    cancel_requested_ = false;
    last_shown_ = 0;
    last_change_ = Download_Tick();
    EngineContext *ctx = site_.ctx;
    int32_t id = site_.pending_transfer ? *site_.pending_transfer : 0;
    ExternalTransfer transfer{};
    if (!ctx || !id || !ExternalContent_GetTransfer(&ctx->external, id, &transfer) || !transfer.load ||
        !transfer.load->job) {
        result_ = 0;
        return false;
    }
    LoadJob *load = transfer.load->job;
    int32_t error = JOB_OK;
    if (load->method == METHOD_GET) {
        // The address the load ended at after its redirects.
        request_.url = load->url ? load->url : load->first_url;
        // The job needs these atoms after the transfer is closed below, so the references must be
        // taken before that.
        Atom_AddRef(request_.url, 1);
        request_.method = load->method;
        request_.referrer = transfer.load->referrer ? transfer.load->referrer : load->referrer;
        if (request_.referrer)
            Atom_AddRef(request_.referrer, 1);
        request_.post_body = nullptr;
        // The engine's transfer ends here; the job sends the request again.
        ExternalContent_Close(&ctx->external, id);
        *site_.pending_transfer = 0;
        job_ = DownloadJob_Create(ctx, path_.constData(), &request_, &error);
    } else {
        // Any other method is never sent twice: the running load is taken
        // over; its transfer stays open (closing it would stop the load)
        // until the dialog ends.
        *site_.pending_transfer = 0;
        taken_transfer_ = id;
        job_ = site_.queue ? DownloadJob_TakeOver(site_.queue, transfer.load, path_.constData(), &error) : nullptr;
    }
    if (!job_) {
        Box(STR_DOWNLOAD_NO_JOB, STR_DOWNLOAD_NO_JOB_CAPTION, DL_BOX_OK | DL_BOX_STOP);
        DownloadRequest_Release(&request_);
        result_ = 0;
        return false;
    }
    // Queued now, but first run by the event loop that exec() starts in Run. With `this` as
    // context, the call is dropped if the dialog is destroyed before it.
    QTimer::singleShot(0, this, [this] { OnTimer(); });
    return true;
}

int CDownloadDialog::Run()
{
    if (!progress_)
        return -1;
    if (!StartDownload()) {
        // Nothing was taken over: a file set aside goes back.
        if (!site_.backup.isEmpty())
            (void)std::rename(QFile::encodeName(site_.backup).constData(), path_.constData());
        return result_;
    }
    exec();
    return result_;
}

// done() ends exec() directly, without passing through reject(), which here does not close
// anything. `ended_` stops any later OnTimer call.
void CDownloadDialog::Finish(int result)
{
    ended_ = true;
    result_ = result;
    done(result);
}

// One round: step the job, then either finish the dialog or update the display, check for a stall,
// handle a cancel request and queue the next round. `asking_` makes a nested call return at once,
// because a message box runs an event loop of its own.
void CDownloadDialog::OnTimer()
{
    if (ended_ || asking_ || !job_)
        return;
    // A taken-over load advances only when the engine is stepped, so this comes before the job
    // looks at it.
    if (job_->queue && site_.step_engine)
        site_.step_engine();
    if (DownloadJob_Step(job_) == JOB_FINISHED) {
        // Error and state are read before the job is freed. The job is then freed before the
        // transfer is closed, and the target is closed before the backup is deleted or renamed.
        int32_t error = job_->error;
        bool kept = job_->state == JOB_KEPT;
        DownloadJob_Free(job_);
        job_ = nullptr;
        DownloadRequest_Release(&request_);
        if (taken_transfer_) {
            ExternalContent_Close(&site_.ctx->external, taken_transfer_);
            taken_transfer_ = 0;
        }
        QByteArray backup = QFile::encodeName(site_.backup);
        if (!cancel_requested_ && kept && error == JOB_OK) {
            if (!backup.isEmpty())
                (void)std::remove(backup.constData());
            Finish(1);
            return;
        }
        if (!cancel_requested_) {
            // A bad status and a network error share one text. Any value not listed gives 0 and
            // shows no box.
            int text = error == JOB_NO_MEMORY                         ? STR_DOWNLOAD_NO_MEMORY
                       : error >= JOB_BAD_STATUS && error <= 4        ? STR_DOWNLOAD_NETWORK
                       : error == JOB_FILE || error == 6              ? STR_DOWNLOAD_FILE
                                                                      : 0;
            if (text)
                Box(text, STR_DOWNLOAD_FAILED_CAPTION, DL_BOX_OK | DL_BOX_STOP);
        }
        // Exactly the file that was set aside goes back under the target's name.
        if (!backup.isEmpty())
            (void)std::rename(backup.constData(), path_.constData());
        Finish(0);
        return;
    }
    if (job_->received != last_shown_) {
        ShowReceived(job_->received);
        last_shown_ = job_->received;
        last_change_ = Download_Tick();
    } else if ((uint32_t)(Download_Tick() - last_change_) >= (uint32_t)DOWNLOAD_STALL_MS && active_) {
        if (job_->state != JOB_FAILING) {
            job_->state = JOB_FAILING;
            job_->error = JOB_NETWORK;
        }
        active_ = false;
    }
    if (cancel_requested_ && active_) {
        asking_ = true;
        int answer = Box(STR_DOWNLOAD_CANCEL, STR_DOWNLOAD_CANCEL_CAPTION,
                         DL_BOX_OKCANCEL | DL_BOX_WARNING | DL_BOX_DEFBUTTON2);
        asking_ = false;
        if (answer == DL_BOX_IDCANCEL) {
            cancel_requested_ = false;
            active_ = true;
            // The clock starts again: the time spent asking is no stall.
            last_change_ = Download_Tick();
        } else if (job_) {
            job_->state = JOB_CANCELLING;
            active_ = false;
        }
    }
    QTimer::singleShot(0, this, [this] { OnTimer(); });
}

void CDownloadDialog::ShowReceived(int64_t received)
{
    received_label_->setText(QString::number(received));
    // For an expected size of 0 the range is 0 to 0, which QProgressBar shows as a busy bar, so no
    // value is set. Otherwise the value is capped at the maximum.
    if (expected_ != 0)
        progress_->setValue((int)std::min<int64_t>(received >> shift_, progress_->maximum()));
    received_label_->repaint();
}

// QDialog also sends Escape and closing the window here. The dialog stays open; OnTimer sees the
// flag in its next round and asks.
void CDownloadDialog::reject() { cancel_requested_ = true; }

// ---------------------------------------------------------------------------
// The frame's dialogs

int CFeatureDownloadDialogs::RunSaveAs(const QString &name, int32_t content_type, int64_t size, SaveAsChoice *choice)
{
    CBrowserHost *host = static_cast<CBrowserHost *>(frame_->Host());
    EngineContext *ctx = host ? host->Engine() : nullptr;
    const char *type = ctx && content_type >= 0 ? MediaTypes_Name(&ctx->media_types, content_type) : nullptr;
    QString target, backup;
    CSaveAsDialog dialog(name, &target, &backup, type ? QString::fromUtf8(type) : QString(), size, frame_);
    int end = dialog.exec() == QDialog::Accepted ? DL_BOX_IDOK : DL_BOX_IDCANCEL;
    // `choice` is written only on OK; after a cancel the caller's values are untouched.
    if (end == DL_BOX_IDOK) {
        QFileInfo info(target);
        choice->folder = info.path();
        choice->name = info.fileName();
        choice->replaced = backup;
    }
    return end;
}

int CFeatureDownloadDialogs::RunDownload(const QString &path, int64_t size)
{
    CDocumentSite *site = frame_->Documents();
    CBrowserHost *host = static_cast<CBrowserHost *>(frame_->Host());
    DownloadSite d;
    d.ctx = host ? host->Engine() : nullptr;
    // Without a started queue this is null, and a request that is not a GET cannot be taken over;
    // a GET does not need it.
    d.queue = host && host->Downloads()->started ? &host->Downloads()->queue : nullptr;
    // Passed by address, so that StartDownload can clear the frame's own id once it has dealt with
    // the transfer.
    d.pending_transfer = &site->pending_transfer;
    d.target = path;
    d.backup = site->second_path;
    d.expected = size;
    d.message_box = [site](const QString &text, const QString &caption, int style) {
        return site->MessageBox(text, caption, style);
    };
    // Copied to a local so that the lambda holds the pointer itself; `d` is moved into the dialog
    // below.
    EngineContext *ctx = d.ctx;
    d.step_engine = [ctx] {
        if (ctx)
            (void)Engine_NextTimeout(ctx);
    };
    CDownloadDialog dialog(std::move(d), frame_);
    int end = dialog.Run();
    // The dialog has its own copy of this path, and by now it has dealt with the file, so the
    // frame must not keep naming it.
    site->second_path.clear();
    return end;
}

// Only an extension the person listed on the Helper page, never one the
// browser shows itself, and never a program.
bool CFeatureDownloadDialogs::OpenWithExternalApp(const QString &path, QString *application)
{
    CBrowserPref *pref = frame_->Pref();
    auto *host = static_cast<CBrowserHost *>(frame_->Host());
    if (!pref || !host) {
        application->clear();
        return false;
    }
    // The leading :: is needed: inside this class the plain name finds this method and not the
    // free function.
    return ::OpenWithExternalApp(host->MimeTable(), pref->EnableExtApp != 0, pref->RegisteredExtAssocs, path,
                                 application);
}

bool CFeatureDownloadDialogs::ShellOpen(const QString &path) { return ExternalApp_Open(path); }
