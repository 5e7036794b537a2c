// sink_downloads.cpp: the sink's external content (kind 19) and the
// deferred results of the host's download queue (kinds 2001 to 2005).
//
// The main frame's side (its pending transfer, save paths, download
// animation, message box) and the dialogs of the browser features are
// reached through the host's download site; without one, external content
// is closed and downloads are refused.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "engine/core/download_glue.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/external_content.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_downloads.h"
#include "shell/host/host_string.h"
#include "shell/host/sink.h"

namespace {

QString Text(int id) { return Resources_String(id); }

// A handle that reads a kept load (a LoadRef) through the handle calls
// that only look at the job.
LoadHandle HandleView(const LoadRef *ref)
{
    LoadHandle view{};
    view.job = ref ? ref->job : nullptr;
    view.content_type_override = ref ? ref->content_type_override : -1;
    view.forced_charset = -2;
    view.part_length = -1;
    return view;
}

// The load's file name for saving (its "Content-Disposition:" name, else
// the last segment of its address); empty when it has none.
QString LoadFileName(const LoadHandle *handle)
{
    HandleString name = nullptr;
    if (Loader_GetFileName(handle, &name, nullptr, FILE_NAME_CURRENT_URL | FILE_NAME_DISPOSITION) != 0 || !name)
        return QString();
    return CHostString::FromHandleString(name, true).GetString();
}

QString AtomString(Atom atom)
{
    return atom ? QString::fromUtf8(Atom_Text(atom), Atom_Length(atom)) : QString();
}

// The text after the last "/" and then after the last "\".
QString LastSegment(const QString &path)
{
    QString s = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return s.mid(s.lastIndexOf(QLatin1Char('\\')) + 1);
}

void CloseTransfer(EngineContext *ctx, int32_t id)
{
    if (ctx && id)
        ExternalContent_Close(&ctx->external, id);
}

}  // namespace

// ---- External content

void CBrowserHostSink::OnExternalContent(EngineRequest *r, RequestAnswer *a)
{
    auto id = (int32_t)Request_ExternalArgs(r)->transfer;
    ExternalTransfer transfer{};
    if (context_ && ExternalContent_GetTransfer(&context_->external, id, &transfer) && transfer.load) {
        LoadHandle view = HandleView(transfer.load);
        QString url = view.job ? AtomString(view.job->url) : QString();
        int32_t type = LoadHandle_GetContentTypeIfKnown(&view);
        QString name = LoadFileName(&view);
        int64_t size = LoadHandle_GetContentLength(&view);
        if (HandleExternalContent(id, type, url, name, size) == 0)
            CloseTransfer(context_, id);
    }
    CompleteRequest(r, a);
}

int CBrowserHostSink::HandleExternalContent(EngineRequest *r)
{
    auto id = (int32_t)Request_ExternalArgs(r)->transfer;
    ExternalTransfer transfer{};
    if (!context_ || !ExternalContent_GetTransfer(&context_->external, id, &transfer) || !transfer.load)
        return 0;
    LoadHandle view = HandleView(transfer.load);
    return HandleExternalContent(id, LoadHandle_GetContentTypeIfKnown(&view),
                                 view.job ? AtomString(view.job->url) : QString(), LoadFileName(&view),
                                 LoadHandle_GetContentLength(&view));
}

int CBrowserHostSink::HandleExternalContent(int32_t id, int32_t type, const QString &url, const QString &file_name,
                                            int64_t size)
{
    CDownloadSite *site = host_ ? host_->DownloadSite() : nullptr;
    if (!site)
        return 0;
    CDownloadDialogs *dialogs = site->Dialogs();
    if (site->pending_transfer && site->pending_transfer != id)
        CloseTransfer(context_, site->pending_transfer);
    site->pending_transfer = id;

    if (url.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        // A local file: opened with the application registered for it.
        CloseTransfer(context_, id);
        site->pending_transfer = 0;
        QString path = QUrl::fromPercentEncoding(url.mid(7).toUtf8());
        QString application;
        if (!dialogs->OpenWithExternalApp(path, &application)) {
            site->MessageBox(Text(IDS_NO_APPLICATION), Text(IDS_OPEN_CAPTION), DL_MB_ICONHAND);
            return 0;
        }
        SinkHostState *state = State();
        if (site->ConfirmAtLaunch() && state->ask_open_file == 1) {
            bool stop_asking = false;
            Hold();
            int end = dialogs->RunFileAction(Text(IDS_FILE_ACTION), application, path, &stop_asking);
            Release();
            if (stop_asking)
                state->ask_open_file = 0;
            if (end == BOX_IDCANCEL)
                return 0;
        }
        if (IsExecutableFile(path))
            site->MessageBox(Text(IDS_OPEN_FAILED), Text(IDS_OPEN_CAPTION), DL_MB_ICONHAND);
        else if (!dialogs->ShellOpen(path))
            site->MessageBox(Text(IDS_OPEN_FAILED), Text(IDS_OPEN_CAPTION), DL_MB_ICONHAND);
        return 0;
    }

    // A download: the save-as dialog chooses where; the download dialog
    // then takes the pending transfer over from the pump's hook.
    QString name = LastSegment(file_name);
    site->expected_size = size;
    SaveAsChoice choice;
    Hold();
    int end = dialogs->RunSaveAs(name, type, size, &choice);
    Release();
    site->LeaveFullScreen();
    if (end == BOX_IDOK) {
        site->save_path = QDir(choice.folder).filePath(choice.name);
        site->second_path = choice.replaced;
        if (host_)
            host_->WakeEngine();
        return 1;
    }
    if (end != BOX_IDCANCEL)
        site->MessageBox(Text(IDS_DOWNLOAD_FAILED), Text(IDS_DOWNLOAD_CAPTION), DL_MB_ICONHAND);
    site->pending_transfer = 0;
    site->expected_size = 0;
    return 0;
}

// ---- The pending transfer

// The file-action dialog for a saved file (always asked), then the
// file's application; executable files are saved only.
static void OpenSavedFile(CBrowserHostSink *sink, CDownloadSite *site, const QString &path,
                          const QString &application, int32_t media_type)
{
    CDownloadDialogs *dialogs = site->Dialogs();
    QString name = LastSegment(path);
    if (!application.isEmpty() && !IsExecutableFile(path)) {
        bool stop_asking = false;
        sink->Hold();
        int end = dialogs->RunFileAction(Text(IDS_FILE_ACTION), application, name, &stop_asking);
        sink->Release();
        if (stop_asking)
            sink->State()->ask_open_file = 0;
        if (end != BOX_IDCANCEL && !dialogs->ShellOpen(path))
            site->MessageBox(Text(IDS_OPEN_FAILED), Text(IDS_OPEN_CAPTION), DL_MB_ICONHAND);
        return;
    }
    QString tail = name.right(3);
    bool certificate = tail.compare(QLatin1String("p12"), Qt::CaseInsensitive) == 0 ||
                       tail.compare(QLatin1String("pfx"), Qt::CaseInsensitive) == 0;
    EngineContext *ctx = sink->Context();
    const char *type_name = ctx ? MediaTypes_Name(&ctx->media_types, media_type) : "";
    if (certificate && std::strcmp(type_name, "application/x-pkcs-12") == 0)
        dialogs->RunCertImport(path);
    else
        site->MessageBox(Text(IDS_FILE_SAVED), Text(IDS_FILE_SAVED_CAPTION), DL_MB_ICONASTERISK);
}

int32_t RunPendingDownload(CBrowserHost *host)
{
    CDownloadSite *site = host ? host->DownloadSite() : nullptr;
    CBrowserHostSink *sink = host ? host->Sink() : nullptr;
    if (!site || !sink || !site->pending_transfer)
        return 0x7FFFFFFF;
    EngineContext *ctx = sink->Context();
    int32_t id = site->pending_transfer;
    int32_t media_type = -1;
    ExternalTransfer transfer{};
    if (ctx && ExternalContent_GetTransfer(&ctx->external, id, &transfer) && transfer.load) {
        LoadHandle view = HandleView(transfer.load);
        media_type = LoadHandle_GetContentTypeIfKnown(&view);
    }
    CDownloadDialogs *dialogs = site->Dialogs();
    QString path = site->save_path;
    sink->Hold();
    int end = dialogs->RunDownload(path, site->expected_size);
    sink->Release();
    // The download dialog ends the frame's pending transfer.
    site->pending_transfer = 0;
    if (end == -1) {
        site->MessageBox(Text(IDS_DOWNLOAD_FAILED), Text(IDS_DOWNLOAD_CAPTION), DL_MB_ICONHAND);
        CloseTransfer(ctx, id);
        return 0x7FFFFFFF;
    }
    if (end == 0)
        return 0x7FFFFFFF;
    QString application;
    if (!dialogs->OpenWithExternalApp(path, &application))
        application.clear();
    OpenSavedFile(sink, site, path, application, media_type);
    return 0x7FFFFFFF;
}

// ---- Background downloads

namespace {

bool SchemeMayDownload(const QString &url)
{
    for (const char *scheme : {"http:", "https:", "file:"})
        if (url.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

// The download file beside the target: the current time in hex and "d";
// a number follows when another record or file has that name already.
QString DownloadPathFor(HostDownloads *d, const QString &folder)
{
    QString base = QDir(folder).filePath(QString::asprintf("%xd", (unsigned)QDateTime::currentSecsSinceEpoch()));
    QString path = base;
    for (int n = 1;; n++) {
        bool used = QFileInfo::exists(path);
        for (const CDownloadRecord &r : d->records)
            used = used || r.download_path == path;
        if (!used)
            return path;
        path = base + QStringLiteral("-%1").arg(n);
    }
}

// The download's end for the animation and the running count.
void DownloadEnded(CDownloadSite *site)
{
    if (site->DownloadAnimationRunning() && site->running_downloads == 1)
        site->StopDownloadAnimation();
    if (site->running_downloads > 0)
        site->running_downloads--;
}

// Whether the bytes the entry held at its last notice all reached the file.
bool Flushed(DownloadQueue *queue, int32_t id)
{
    (void)Download_WriteData(queue, id);
    DownloadEntry e{};
    if (!Download_Get(queue, id, &e))
        return false;
    return !e.load || e.load_written >= e.received;
}

// Takes the record out of the list.
void DropRecord(HostDownloads *d, int32_t id)
{
    for (size_t i = 0; i < d->records.size(); i++)
        if (d->records[i].download_id == id) {
            d->records.erase(d->records.begin() + (ptrdiff_t)i);
            break;
        }
    if (d->records.empty())
        d->records.shrink_to_fit();
}

// The ended download's files: a finished one is renamed over its target
// in one step, and a file it replaces is dropped only then; a failed or
// stopped one leaves the target as it was (a file set aside for it is
// moved back). False when the rename failed.
bool SettleFiles(CDownloadRecord *r)
{
    QByteArray from = QFile::encodeName(r->download_path);
    if (r->state == DOWNLOAD_RECORD_FINISHED) {
        if (std::rename(from.constData(), QFile::encodeName(r->final_path).constData()) != 0) {
            QFile::remove(r->download_path);
            return false;
        }
        if (!r->replaced_path.isEmpty() && r->replaced_path != r->final_path)
            QFile::remove(r->replaced_path);
        return true;
    }
    QFile::remove(r->download_path);
    // A file the save-as dialog set aside goes back under the target's name.
    QString chosen = QDir(r->folder).filePath(r->file_name);
    if (!r->replaced_path.isEmpty() && r->replaced_path != chosen && !QFileInfo::exists(chosen))
        (void)std::rename(QFile::encodeName(r->replaced_path).constData(), QFile::encodeName(chosen).constData());
    return false;
}

}  // namespace

void CBrowserHostSink::OnDeferredNetworkResult(EngineRequest *r, RequestAnswer *a)
{
    Request_DefaultAnswer(a, r);
    CDownloadSite *site = host_ ? host_->DownloadSite() : nullptr;
    HostDownloads *d = host_ ? host_->Downloads() : nullptr;
    auto *block = (DownloadNoticeBlock *)Request_OwnArgs(r)->block;
    if (!site || !d || !d->started || !block || block->queue != &d->queue) {
        if (r->kind == DOWNLOAD_REQUEST_START)
            a->answer = 0;
        CompleteRequest(r, a);
        return;
    }
    DownloadQueue *queue = &d->queue;
    int32_t id = block->entry;
    switch (r->kind) {
    case DOWNLOAD_REQUEST_START: {
        auto *start = (DownloadStartBlock *)Request_OwnArgs(r)->block;
        a->answer = SchemeMayDownload(AtomString(start->request.url)) ? 1 : 0;
        break;
    }
    // The file is asked for at the first notice that finds the entry
    // without one: its headers (its type may still be unknown) or its type.
    case DOWNLOAD_REQUEST_HEADERS:
    case DOWNLOAD_REQUEST_TYPE: ChooseDownloadFile(queue, id); break;
    case DOWNLOAD_REQUEST_DATA: {
        DownloadEntry e{};
        CDownloadRecord *record = HostDownloads_Find(d, id);
        if (!Download_Get(queue, id, &e) || !e.file_name || !record)
            break;
        if (!Flushed(queue, id)) {
            record->state = DOWNLOAD_RECORD_FAILED;
            DownloadEnded(site);
            (void)Download_Remove(queue, id);
            SettleFiles(record);
            DropRecord(d, id);
            site->MessageBox(Text(IDS_DOWNLOAD_ENDED), Text(IDS_DOWNLOAD_REPORT_CAPTION), DL_MB_ICONHAND);
        }
        break;
    }
    case DOWNLOAD_REQUEST_FINISHED: FinishDownload(queue, id); break;
    default: break;
    }
    CompleteRequest(r, a);
}

void CBrowserHostSink::ChooseDownloadFile(DownloadQueue *queue, int32_t id)
{
    CDownloadSite *site = host_->DownloadSite();
    HostDownloads *d = host_->Downloads();
    DownloadEntry e{};
    if (!Download_Get(queue, id, &e) || e.file_name || HostDownloads_Find(d, id))
        return;
    LoadHandle view = HandleView(e.load);
    QString name = e.load ? LoadFileName(&view) : QString();
    if (name.isEmpty())
        name = LastSegment(QUrl(AtomString(e.url)).path());
    SaveAsChoice choice;
    Hold();
    int end = site->Dialogs()->RunSaveAs(name, e.content_type, e.total, &choice);
    Release();
    if (end != BOX_IDOK || choice.name.isEmpty()) {
        (void)Download_Pause(queue, id);
        (void)Download_Remove(queue, id);
        return;
    }
    CDownloadRecord record;
    record.file_name = LastSegment(choice.name);
    record.folder = choice.folder;
    record.final_path = QDir(choice.folder).filePath(record.file_name);
    int dot = record.file_name.lastIndexOf(QLatin1Char('.'));
    record.extension = dot >= 0 ? record.file_name.mid(dot + 1) : QString();
    record.content_type = e.content_type;
    record.total = e.total;
    record.replaced_path = choice.replaced;
    record.download_id = id;
    record.start_time = QDateTime::currentSecsSinceEpoch();
    if (int n = CountDownloads(d, record))
        record.final_path = UniqueDownloadPath(record.final_path, n);
    record.download_path = DownloadPathFor(d, record.folder);
    if (Download_SetFile(queue, id, QFile::encodeName(record.download_path).constData()) != 0) {
        (void)Download_Pause(queue, id);
        (void)Download_Remove(queue, id);
        return;
    }
    record.expected_size = e.total;
    d->records.push_back(record);
    if (!site->DownloadAnimationRunning())
        site->StartDownloadAnimation();
    site->running_downloads++;
}

void CBrowserHostSink::FinishDownload(DownloadQueue *queue, int32_t id)
{
    CDownloadSite *site = host_->DownloadSite();
    HostDownloads *d = host_->Downloads();
    DownloadEntry e{};
    bool known = Download_Get(queue, id, &e);
    CDownloadRecord *record = HostDownloads_Find(d, id);
    if (record)
        DownloadEnded(site);
    bool failed = !known || (e.state & DOWNLOAD_FAILED) || (e.file_name && !Flushed(queue, id)) ||
                  (e.total >= 0 && e.written != e.total);
    (void)Download_Remove(queue, id);
    if (!record)
        return;
    if (record->state == DOWNLOAD_RECORD_NEW)
        record->state = failed ? DOWNLOAD_RECORD_FAILED : DOWNLOAD_RECORD_FINISHED;
    bool saved = SettleFiles(record);
    DropRecord(d, id);
    if (saved)
        site->MessageBox(Text(IDS_FILE_SAVED), Text(IDS_FILE_SAVED_CAPTION), DL_MB_OK);
    else
        site->MessageBox(Text(IDS_DOWNLOAD_FAILED), Text(IDS_DOWNLOAD_REPORT_CAPTION), DL_MB_ICONHAND);
}
