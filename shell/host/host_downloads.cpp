// host_downloads.cpp: the host's download queue, its records and the files
// they leave (see host_downloads.h).
#include "shell/host/host_downloads.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atoms.h"
#include "engine/core/download_glue.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"
#include "engine/net/media_type.h"
#include "shell/host/browser_host.h"

// ---- The recording stand-in

int CRecordingDownloadDialogs::RunSaveAs(const QString &name, int32_t content_type, int64_t size,
                                         SaveAsChoice *out)
{
    calls << QStringLiteral("SaveAs %1 %2 %3").arg(name).arg(content_type).arg(size);
    if (save_as == 1)
        *out = choice;
    return save_as;
}

int CRecordingDownloadDialogs::RunDownload(const QString &path, int64_t size)
{
    calls << QStringLiteral("Download %1 %2").arg(path).arg(size);
    return download;
}

int CRecordingDownloadDialogs::RunFileAction(const QString &text, const QString &app, const QString &file,
                                             bool *stop)
{
    // The three-string arg() fills its markers in one pass, so a "%2" inside text stays as it is.
    // The tick is passed on only when the answer is not 2 (Cancel).
    calls << QStringLiteral("FileAction %1|%2|%3").arg(text, app, file);
    *stop = file_action != 2 && stop_asking;
    return file_action;
}

void CRecordingDownloadDialogs::RunCertImport(const QString &path) { calls << QStringLiteral("CertImport ") + path; }

int CRecordingDownloadDialogs::RunFileSelect(QString *path)
{
    calls << QStringLiteral("FileSelect");
    if (file_select == 1)
        *path = selected;
    return file_select;
}

bool CRecordingDownloadDialogs::OpenWithExternalApp(const QString &path, QString *app)
{
    calls << QStringLiteral("OpenWithExternalApp ") + path;
    *app = application;
    return !application.isEmpty();
}

bool CRecordingDownloadDialogs::ShellOpen(const QString &path)
{
    calls << QStringLiteral("ShellOpen ") + path;
    return open_succeeds;
}

// ---- The queue

namespace {

struct ListenerRow {
    int32_t kind;
    int32_t media_type;
    const char *extensions;
    bool bound;   // the type's loads become downloads
};
// Row order matters: HostDownloads_Add uses listeners[0], so the unbound catch-all row has to stay
// first. The row count must match the loop in HostDownloads_Start and the listeners array.
const ListenerRow kListeners[3] = {
    {DOWNLOAD_LISTENER_DEFAULT, -1, "", false},
    {DOWNLOAD_LISTENER_BY_TYPE, MEDIA_ZIP, "zip", true},
    {DOWNLOAD_LISTENER_BY_TYPE, MEDIA_GZIP, "gz gzip tgz ipk", true},
};

}  // namespace

// A second call on a started queue changes nothing and answers true. Only a failed queue init
// makes it false; a listener that comes back as 0 is not bound, and the start goes on.
bool HostDownloads_Start(HostDownloads *d, EngineContext *ctx)
{
    if (d->started)
        return true;
    if (DownloadQueue_Init(&d->queue, &ctx->loader) != 0)
        return false;
    d->started = true;
    for (int i = 0; i < 3; i++) {
        DownloadListener record{};
        record.kind = kListeners[i].kind;
        record.media_type = kListeners[i].media_type;
        record.extensions = kListeners[i].extensions;
        record.on_headers = DownloadGlue_OnHeaders;
        record.on_type = DownloadGlue_OnType;
        record.on_data = DownloadGlue_OnData;
        record.on_finished = DownloadGlue_OnFinished;
        d->listeners[i] = DownloadQueue_AddListener(&d->queue, &record);
        if (kListeners[i].bound && d->listeners[i])
            (void)DownloadGlue_Install(ctx, &d->queue, d->listeners[i]);
    }
    // The first listener has no type to bind; the queue's hooks are set
    // by the first bound one, or here when none could be.
    if (!d->queue.start_hook) {
        d->queue.start_hook = DownloadGlue_AskStart;
        d->queue.change_hook = DownloadGlue_Wake;
        d->queue.context = ctx;
    }
    return true;
}

// The queue is stopped and freed before the files are removed, so its downloads are no longer
// running when their files go. Removing a file that was never created merely fails, and that
// result is ignored.
void HostDownloads_Stop(HostDownloads *d)
{
    if (!d->started)
        return;
    DownloadQueue_StopAll(&d->queue);
    DownloadQueue_Term(&d->queue);
    d->started = false;
    // Downloads that did not end leave no part behind; their targets stay
    // as they were.
    for (const CDownloadRecord &r : d->records)
        QFile::remove(r.download_path);
    d->records.clear();
}

// Builds the entry in steps: address to atom, atom to entry, listener, then the waiting state.
// Each step that fails ends with 0, as do an empty address and a queue that is not started.
int32_t HostDownloads_Add(HostDownloads *d, const QByteArray &url)
{
    if (!d->started || url.isEmpty())
        return 0;
    Atom atom = Atom_Intern(url.constData(), (int32_t)url.size(), 0);
    if (!atom)
        return 0;
    int32_t id = Download_Add(&d->queue, atom, nullptr);
    // Gives back the reference taken by Atom_Intern before id is tested, so the failing path
    // releases it too.
    Atom_AddRef(atom, -1);
    if (!id)
        return 0;
    // An entry that got no listener is taken out again rather than left in the queue.
    if (Download_SetListener(&d->queue, id, d->listeners[0]) != 0) {
        (void)Download_Remove(&d->queue, id);
        return 0;
    }
    // Comes last, so that the entry waits for its start only once its listener is set.
    Download_SetState(&d->queue, id, DOWNLOAD_WAITING);
    return id;
}

// The pointer leads into the records vector: adding or erasing a record can invalidate it, so look
// the id up again afterwards.
CDownloadRecord *HostDownloads_Find(HostDownloads *d, int32_t id)
{
    for (CDownloadRecord &r : d->records)
        if (r.download_id == id)
            return &r;
    return nullptr;
}

// Counts the record itself too when it is already in the list and still new. With two new records
// for "a.zip" in "/tmp" and a running one, the answer is 2.
int CountDownloads(const HostDownloads *d, const CDownloadRecord &record)
{
    int n = 0;
    for (const CDownloadRecord &r : d->records)
        if (r.state == DOWNLOAD_RECORD_NEW && r.file_name == record.file_name && r.folder == record.folder)
            n++;
    return n;
}

QString UniqueDownloadPath(const QString &path, int n)
{
    int slash = path.lastIndexOf(QLatin1Char('/'));
    // A dot counts only after the last slash. "/d/a.tar.gz" with 2 gives "/d/a.tar~2.gz", while
    // "/d.x/readme" with 1 has its dot in the folder and gives "/d.x/readme~1".
    int dot = path.lastIndexOf(QLatin1Char('.'));
    QString suffix = QStringLiteral("~%1").arg(n);
    return dot > slash ? path.left(dot) + suffix + path.mid(dot) : path + suffix;
}

// Tries the name first, then the mode, then the first bytes; one match is enough. The name test
// needs no file on disk.
bool IsExecutableFile(const QString &path)
{
    static const char *const kRunnable[] = {"sh", "bash", "csh", "zsh", "ksh", "run", "bin", "desktop", "appimage",
                                            "deb", "rpm", "py", "pl", "rb", "jar", "exe", "com", "bat", "cmd",
                                            "msi", "vbs", "js", "ps1", "elf", "so", "out", "command", "xip"};
    // suffix() is the part after the last dot, so "setup.tar.SH" is looked up as "sh".
    QString extension = QFileInfo(path).suffix().toLower();
    for (const char *e : kRunnable)
        if (extension == QLatin1String(e))
            return true;
    QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (stat(name.constData(), &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray head = file.read(4);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "E" would be read as part of the number. A file shorter than four bytes can still match
    // "#!".
    return head.startsWith("\x7f" "ELF") || head.startsWith("#!");
}

// The pending transfer runs even when the queue is not started; in that case 0x7FFFFFFF says there
// is no deadline. The dropped result loses nothing, since RunPendingDownload has no deadline to
// give.
int32_t HostDownloads_PumpHook(EnginePump *pump)
{
    auto *host = (CBrowserHost *)pump->host_data;
    (void)RunPendingDownload(host);
    HostDownloads *d = host->Downloads();
    return d->started ? DownloadQueue_Schedule(&d->queue) : 0x7FFFFFFF;
}
