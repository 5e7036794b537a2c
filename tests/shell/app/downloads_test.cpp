// downloads_test.cpp: background downloads and external content through
// the real main frame and engine host (offscreen), from Python's
// http.server and tests/tools/raw_server.py on loopback. The dialogs of
// the browser features are recording stand-ins that answer as each test
// says; sha256sum checks the saved bytes.
#include <QCryptographicHash>
#include <QRegularExpression>

#include <random>

#include "engine/core/download_glue.h"
#include "engine/net/download_queue.h"
#include "shell/host/host_downloads.h"
#include "support/test_paths.h"

#include "document_fixture.h"

namespace {

// raw_server.py on loopback: its port.
class RawServer {
public:
    // The state check skips a process that never started or has already exited. Waiting after the
    // kill makes sure the child is gone before process_ is destroyed, since QProcess complains
    // when destroyed while running.
    ~RawServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Returns false if python3 cannot be started, if the script exits before naming a port, or if
    // 20 seconds pass; the callers then skip their test. Nothing can be fetched before this
    // returns true, because Url needs the port found here.
    bool Start()
    {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QString::fromStdString(TestPaths_Source() + "/tests/tools/raw_server.py")});
        if (!process_.waitForStarted())
            return false;
        // The output is gathered over all polls, since the port line may come in after other text
        // or in a later read.
        QByteArray out;
        QRegularExpression port_line(QStringLiteral("PORT (\\d+)"));
        return RunUntil([&] {
            out += process_.readAllStandardOutput();
            QRegularExpressionMatch m = port_line.match(QString::fromLatin1(out));
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
            // An ended process stops the wait as well, so a script that fails at once does not
            // cost the whole 20 seconds; the port check after the wait then tells the two endings
            // apart.
            return port_ != 0 || process_.state() == QProcess::NotRunning;
        }, 20000) && port_ != 0;
    }
    // The path is appended straight after the port, so it must begin with a slash:
    // "/download-cut/report.pdf" works here, while server.Url is given paths without one.
    QString Url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }

private:
    QProcess process_;
    int port_ = 0;
};

// Far more than the 4096 bytes FullDisk lets through, so the write failure test breaks off in the
// middle of the body.
const int kReportSize = 300000;

// Tests that drive the browser call START() first and StartDownloads() second, as the latter needs
// the site. They put the answers into dialogs beforehand and read the outcome from dialogs.calls,
// boxes, kinds and the files in folder().
class DownloadsTest : public DocumentFixture {
protected:
    void WritePages() override
    {
        // The two cert.PFX pages get different types although their names end alike: the longer
        // key makes plain/cert.PFX a plain octet-stream. The import test depends on this
        // difference.
        server_types = QStringLiteral("{\".PFX\": \"application/x-pkcs-12\", \"plain/cert.PFX\": "
                                      "\"application/octet-stream\", \".sh\": \"application/octet-stream\"}");
        Write("b/report.pdf", RandomBytes(kReportSize, 3));
        Write("cert.PFX", RandomBytes(2000, 4));
        Write("plain/cert.PFX", RandomBytes(2000, 4));
        Write("tool.sh", "#!/bin/sh\necho hello\n");
        Write("paper.pdf", "%PDF-1.4\n" + RandomBytes(3000, 5));
        // The folder has to exist up front, because some tests write an old file into it before
        // any download runs.
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    // Puts the recording dialogs in place with default answers: OK, this folder, the name
    // report.pdf. A test changes single answers afterwards, since a later call of this method
    // would overwrite them.
    void StartDownloads()
    {
        auto *documents = static_cast<CMainFrameDocuments *>(site);
        documents->SetDialogs(&dialogs);
        dialogs.save_as = DOC_IDOK;
        dialogs.choice.folder = folder();
        dialogs.choice.name = QStringLiteral("report.pdf");
        // Only the kind is kept, not the request pointer, so nothing here depends on how long a
        // request lives.
        seen = [this](EngineRequest *r) { kinds.push_back(r->kind); };
    }
    void TearDown() override
    {
        // Runs while the host still exists, and only if downloads were started. host and site may
        // be null here, as after the test that ends the browser itself.
        if (host && host->Downloads()->started)
            EXPECT_TRUE(DownloadQueue_Check(&host->Downloads()->queue));
        // The site holds a pointer to a member of this fixture, so it is taken back before the
        // base class tears down the rest.
        if (site)
            static_cast<CMainFrameDocuments *>(site)->SetDialogs(nullptr);
        DocumentFixture::TearDown();
    }
    QString folder() const { return home_.filePath(QStringLiteral("downloads")); }
    // Hidden files are listed too, so a leftover part file with a leading dot would also fail the
    // comparisons.
    QStringList FolderFiles() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    // Adds a background download of the address and lets it start.
    int32_t AddDownload(const QString &url)
    {
        int32_t id = HostDownloads_Add(host->Downloads(), url.toUtf8());
        host->WakeEngine();
        return id;
    }
    // Looks for the exact box anywhere in the list, so a box shown earlier satisfies it at once; a
    // test that reuses the same text must clear boxes first.
    bool BoxShown(const QString &box)
    {
        return RunUntil([&] { return boxes.contains(box); }, 30000);
    }
    int Count(int32_t kind) const { return (int)std::count(kinds.begin(), kinds.end(), kind); }

    CRecordingDownloadDialogs dialogs;
    std::vector<int32_t> kinds;   // the kinds of the requests seen
};

// The first download stalls and so keeps its claim on report.pdf while the second one, given the
// same answer by the dialog, runs to its end.
TEST_F(DownloadsTest, SameNameWhileRunningGetsANumberAndTheBytesArrive)
{
    START();
    RawServer raw;
    if (!raw.Start())
        GTEST_SKIP() << "raw_server.py cannot run here";
    StartDownloads();
    HostDownloads *d = host->Downloads();
    ASSERT_NE(0, AddDownload(raw.Url(QStringLiteral("/download-stall/report.pdf"))));
    ASSERT_TRUE(RunUntil([&] { return d->records.size() == 1; }));
    EXPECT_EQ(QDir(folder()).filePath(QStringLiteral("report.pdf")), d->records[0].final_path);
    EXPECT_EQ(1, site->running_downloads);
    EXPECT_TRUE(site->DownloadAnimationRunning());

    ASSERT_NE(0, AddDownload(server.Url(QStringLiteral("b/report.pdf"))));
    // The number comes from the running download's claim and not from a file on disk: report.pdf
    // itself does not exist yet, as checked below.
    QString numbered = QDir(folder()).filePath(QStringLiteral("report~1.pdf"));
    ASSERT_TRUE(BoxShown(Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_OK))) << boxes.join('\n').toStdString();
    // Comparing digests keeps a failure message to 32 bytes a side instead of 300000.
    EXPECT_EQ(QCryptographicHash::hash(FileBytes(pages_.filePath(QStringLiteral("b/report.pdf"))),
                                       QCryptographicHash::Sha256),
              QCryptographicHash::hash(FileBytes(numbered), QCryptographicHash::Sha256));
    // The stalled one runs on, alone in the list, into its download file.
    ASSERT_EQ(1u, d->records.size());
    EXPECT_EQ(1, site->running_downloads);
    EXPECT_FALSE(QFile::exists(d->records[0].final_path));
    EXPECT_TRUE(QFile::exists(d->records[0].download_path));
    EXPECT_EQ(2, Count(DOWNLOAD_REQUEST_START));
    // Both downloads propose the plain name to the dialog; the ~1 is added only after its answer.
    EXPECT_EQ(2, (int)dialogs.calls.filter(QStringLiteral("SaveAs report.pdf")).size())
        << dialogs.calls.join('\n').toStdString();
    // The browser ends meanwhile: the running one leaves nothing behind.
    EXPECT_TRUE(DownloadQueue_Check(&d->queue));
    // TearDown skips its own steps once host and site are null, so the queue check and the release
    // of the dialogs are done here, before the application goes. After the reset, d must no longer
    // be used.
    static_cast<CMainFrameDocuments *>(site)->SetDialogs(nullptr);
    app_->ExitInstance();
    app_.reset();
    host = nullptr;
    site = nullptr;
    // The finished file stays, while the stalled download's file, seen to exist above, is gone.
    EXPECT_EQ(QStringList{QStringLiteral("report~1.pdf")}, FolderFiles());
}

TEST_F(DownloadsTest, ACutBodyLeavesNoPartAndTheReplacedFileWhole)
{
    START();
    RawServer raw;
    if (!raw.Start())
        GTEST_SKIP() << "raw_server.py cannot run here";
    StartDownloads();
    QString target = QDir(folder()).filePath(QStringLiteral("report.pdf"));
    {
        // The block closes the file, and so flushes it, before the download can touch the folder.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old report\n");
    }
    // Here the replaced file is the target itself, still under its own name, so a failed download
    // must not have written to it.
    dialogs.choice.replaced = target;
    ASSERT_NE(0, AddDownload(raw.Url(QStringLiteral("/download-cut/report.pdf"))));
    ASSERT_TRUE(BoxShown(Box(IDS_DOWNLOAD_FAILED, IDS_DOWNLOAD_REPORT_CAPTION, DL_MB_ICONHAND)))
        << boxes.join('\n').toStdString();
    EXPECT_EQ(QByteArray("the old report\n"), FileBytes(target));
    // No wait follows the box, so the cleaning up has to be finished by the time the box is seen.
    // The single entry rules out a part file as well as a numbered copy.
    EXPECT_EQ(QStringList{QStringLiteral("report.pdf")}, FolderFiles());
    EXPECT_TRUE(host->Downloads()->records.empty());
    EXPECT_EQ(0, site->running_downloads);
    EXPECT_FALSE(site->DownloadAnimationRunning());
}

// The save-as dialog set the old file aside under another name: a failed
// download puts it back under the target's name.
TEST_F(DownloadsTest, ACutBodyPutsTheFileSetAsideBack)
{
    START();
    RawServer raw;
    if (!raw.Start())
        GTEST_SKIP() << "raw_server.py cannot run here";
    StartDownloads();
    QString target = QDir(folder()).filePath(QStringLiteral("report.pdf"));
    QString aside = QDir(folder()).filePath(QStringLiteral("_report.pdf"));
    {
        QFile old(aside);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old report\n");
    }
    // At this point no report.pdf exists, only the file set aside; the old bytes can reach the
    // target's name only by being put back.
    dialogs.choice.replaced = aside;
    ASSERT_NE(0, AddDownload(raw.Url(QStringLiteral("/download-cut/report.pdf"))));
    ASSERT_TRUE(BoxShown(Box(IDS_DOWNLOAD_FAILED, IDS_DOWNLOAD_REPORT_CAPTION, DL_MB_ICONHAND)))
        << boxes.join('\n').toStdString();
    EXPECT_EQ(QByteArray("the old report\n"), FileBytes(target));
    // The old file was moved and not copied: _report.pdf is gone.
    EXPECT_EQ(QStringList{QStringLiteral("report.pdf")}, FolderFiles());
}

// The disk fills up after the first bytes: the flush that fails ends the
// download with a report, and nothing is left in the folder.
struct FullDisk {
    // Write is installed as a plain function and hands ctx on to the real write, so it finds its
    // state through this pointer. It must be set before the hook is installed, and only one disk
    // can be in use at a time.
    static FullDisk *on;
    int32_t (*write)(void *, HostFile, const void *, int32_t) = nullptr;
    int64_t room = 4096;
    static int32_t Write(void *ctx, HostFile file, const void *bytes, int32_t count)
    {
        // With writes of 3000 bytes, the first goes through whole and leaves 1096, the second is
        // cut short to 1096, and the third finds no room and returns -1. The minimum is taken in
        // 64 bits and never exceeds count, so the cast loses nothing.
        int32_t n = (int32_t)std::min<int64_t>(count, on->room);
        if (n <= 0)
            return -1;
        n = on->write(ctx, file, bytes, n);
        // Room shrinks by what was really written; an error from the real write passes through and
        // leaves it as it was.
        if (n > 0)
            on->room -= n;
        return n;
    }
};
FullDisk *FullDisk::on = nullptr;

TEST_F(DownloadsTest, AWriteFailureEndsTheDownloadWithAReport)
{
    START();
    StartDownloads();
    DownloadQueue *queue = &host->Downloads()->queue;
    FullDisk disk;
    // The real function is saved first and the pointer set second, so the hook has both from its
    // first call on.
    disk.write = queue->files.write;
    FullDisk::on = &disk;
    queue->files.write = FullDisk::Write;
    ASSERT_NE(0, AddDownload(server.Url(QStringLiteral("b/report.pdf"))));
    // The result is kept rather than asserted at once: a failed ASSERT returns from the test,
    // which would leave the queue calling a hook whose disk on the stack is gone.
    bool reported = BoxShown(Box(IDS_DOWNLOAD_ENDED, IDS_DOWNLOAD_REPORT_CAPTION, DL_MB_ICONHAND));
    queue->files.write = disk.write;
    FullDisk::on = nullptr;
    ASSERT_TRUE(reported) << boxes.join('\n').toStdString();
    EXPECT_FALSE(boxes.contains(Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_OK)));
    EXPECT_TRUE(FolderFiles().isEmpty()) << FolderFiles().join(' ').toStdString();
    EXPECT_TRUE(host->Downloads()->records.empty());
}

TEST_F(DownloadsTest, OnlyWebAndFileSchemesMayStart)
{
    START();
    StartDownloads();
    DownloadQueue *queue = &host->Downloads()->queue;
    int32_t ftp = AddDownload(QStringLiteral("ftp://127.0.0.1:9/report.pdf"));
    // Adding succeeds even for ftp; the refusal comes later, as the answer to the start request.
    ASSERT_NE(0, ftp);
    ASSERT_TRUE(RunUntil([&] { return Count(DOWNLOAD_REQUEST_START) == 1; }));
    // The answer was no: the entry got no load and no file was asked for.
    DownloadEntry e{};
    // The refused entry is still found in the queue, only without a load.
    ASSERT_TRUE(Download_Get(queue, ftp, &e));
    EXPECT_EQ(nullptr, e.load);
    EXPECT_TRUE(dialogs.calls.filter(QStringLiteral("SaveAs")).isEmpty());
    // An http one the same way starts and asks where to save.
    int32_t web = AddDownload(server.Url(QStringLiteral("paper.pdf")));
    ASSERT_NE(0, web);
    // The call records the name proposed for the address, paper.pdf, although the dialog's answer
    // still says report.pdf.
    EXPECT_TRUE(RunUntil([&] { return !dialogs.calls.filter(QStringLiteral("SaveAs paper.pdf")).isEmpty(); }))
        << dialogs.calls.join('\n').toStdString();
}

// External content: the file is saved where the save-as dialog says, the
// download dialog writes it, and then it is imported, reported or opened.
TEST_F(DownloadsTest, ReceivedFilesAreImportedReportedOrOpenedAfterAsking)
{
    START();
    StartDownloads();
    dialogs.download = 1;   // the file was written
    struct Case {
        QString path;                 // served
        bool confirm_at_launch;
        QString application;          // registered for the saved file
        int file_action;              // the file-action dialog's answer
        QStringList calls;            // after the save-as and download dialogs
        QString box;                  // the message shown, or empty
    };
    QString action = Resources_String(IDS_FILE_ACTION);
    auto saved = [&](const QString &name) { return QDir(folder()).filePath(name); };
    QString cert = saved(QStringLiteral("cert.PFX")), paper = saved(QStringLiteral("paper.pdf")),
            tool = saved(QStringLiteral("tool.sh"));
    // The first two rows save under the same name without an application, so only the served type
    // decides between importing the certificate and merely reporting the file. An answer of 2
    // cancels the file-action dialog and 1 opens the file.
    Case cases[] = {
        {QStringLiteral("cert.PFX"), true, QString(), 2,
         {QStringLiteral("OpenWithExternalApp ") + cert, QStringLiteral("CertImport ") + cert}, QString()},
        {QStringLiteral("plain/cert.PFX"), true, QString(), 2, {QStringLiteral("OpenWithExternalApp ") + cert},
         Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_ICONASTERISK)},
        // A registered type: the dialog asks whatever ConfirmAtLaunch says;
        // Cancel leaves the file unopened.
        {QStringLiteral("paper.pdf"), false, QStringLiteral("viewer"), 2,
         {QStringLiteral("OpenWithExternalApp ") + paper, QStringLiteral("FileAction %1|viewer|paper.pdf").arg(action)},
         QString()},
        {QStringLiteral("paper.pdf"), true, QStringLiteral("viewer"), 1,
         {QStringLiteral("OpenWithExternalApp ") + paper, QStringLiteral("FileAction %1|viewer|paper.pdf").arg(action),
          QStringLiteral("ShellOpen ") + paper},
         QString()},
        // A script is saved, never opened, even with an application for it.
        {QStringLiteral("tool.sh"), true, QStringLiteral("editor"), 1, {QStringLiteral("OpenWithExternalApp ") + tool},
         Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_ICONASTERISK)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + (c.confirm_at_launch ? " confirm" : ""));
        frame->Pref()->ConfirmAtLaunch = c.confirm_at_launch ? 1 : 0;
        dialogs.application = c.application;
        dialogs.file_action = c.file_action;
        // The directory is dropped, so plain/cert.PFX is saved as cert.PFX.
        dialogs.choice.name = QFileInfo(c.path).fileName();
        dialogs.calls.clear();
        boxes.clear();
        OpenUrlInActiveTab(site, server.Url(c.path));
        // The 2 stands for the save-as and download dialogs before the listed calls, so the first
        // row waits for four in all. An extra call ends the wait too and then fails the exact
        // comparison below.
        ASSERT_TRUE(RunUntil([&] {
            return site->pending_transfer == 0 && dialogs.calls.size() >= 2 + c.calls.size();
        })) << dialogs.calls.join('\n').toStdString();
        ASSERT_TRUE(dialogs.calls[0].startsWith(QStringLiteral("SaveAs ") + dialogs.choice.name));
        // The download dialog gets the full target path and the served file's size; for tool.sh
        // that is 21 bytes.
        EXPECT_EQ(QStringLiteral("Download %1 %2").arg(saved(dialogs.choice.name)).arg(QFileInfo(pages_.filePath(c.path)).size()),
                  dialogs.calls[1]);
        EXPECT_EQ(c.calls, dialogs.calls.mid(2)) << dialogs.calls.join('\n').toStdString();
        EXPECT_EQ(c.box.isEmpty() ? QStringList() : QStringList{c.box}, boxes);
    }
}

// A local file of an external type opens with its application, asking
// first while ConfirmAtLaunch is on and the host still asks.
TEST_F(DownloadsTest, LocalFilesOpenWithTheirApplication)
{
    START();
    StartDownloads();
    QString path = pages_.filePath(QStringLiteral("paper.pdf"));
    QString action = Resources_String(IDS_FILE_ACTION);
    // The rows depend on their order, as they share one host. The fourth answers with stop_asking
    // set, which turns ask_open_file to 0, and the fifth relies on that. In the third and fifth
    // rows the answer would be Cancel, so the ShellOpen proves that nobody was asked.
    struct Case {
        QString application;
        bool confirm_at_launch;
        int file_action;
        bool stop_asking;
        QStringList calls;
        QString box;
        int asks_after;   // the host's ask switch afterwards
    } cases[] = {
        {QString(), true, 1, false, {QStringLiteral("OpenWithExternalApp ") + path},
         Box(IDS_NO_APPLICATION, IDS_OPEN_CAPTION, DL_MB_ICONHAND), 1},
        {QStringLiteral("viewer"), true, 2, false,
         {QStringLiteral("OpenWithExternalApp ") + path, QStringLiteral("FileAction %1|viewer|%2").arg(action, path)},
         QString(), 1},
        {QStringLiteral("viewer"), false, 2, false,
         {QStringLiteral("OpenWithExternalApp ") + path, QStringLiteral("ShellOpen ") + path}, QString(), 1},
        {QStringLiteral("viewer"), true, 1, true,
         {QStringLiteral("OpenWithExternalApp ") + path, QStringLiteral("FileAction %1|viewer|%2").arg(action, path),
          QStringLiteral("ShellOpen ") + path},
         QString(), 0},
        // The switch is off now: no more asking.
        {QStringLiteral("viewer"), true, 2, false,
         {QStringLiteral("OpenWithExternalApp ") + path, QStringLiteral("ShellOpen ") + path}, QString(), 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        frame->Pref()->ConfirmAtLaunch = c.confirm_at_launch ? 1 : 0;
        dialogs.application = c.application;
        dialogs.file_action = c.file_action;
        dialogs.stop_asking = c.stop_asking;
        dialogs.calls.clear();
        boxes.clear();
        OpenUrlInActiveTab(site, QStringLiteral("file://") + path);
        // The box is waited for only where one is expected. In the first row it is awaited besides
        // the single call, since the call alone would not show that the box is up.
        ASSERT_TRUE(RunUntil([&] { return dialogs.calls.size() >= c.calls.size() && (c.box.isEmpty() || !boxes.isEmpty()); }))
            << dialogs.calls.join('\n').toStdString();
        EXPECT_EQ(c.calls, dialogs.calls);
        EXPECT_EQ(c.box.isEmpty() ? QStringList() : QStringList{c.box}, boxes);
        EXPECT_EQ(c.asks_after, host->SinkState()->ask_open_file);
        EXPECT_EQ(0, site->pending_transfer);
    }
}

TEST_F(DownloadsTest, UniqueNamesAndExecutables)
{
    // The number goes before the last suffix of the file name: a.tar.gz becomes a.tar~1.gz. A dot
    // in the directory does not count, so /d.x/report has no suffix and gets ~2 at its end.
    EXPECT_EQ(QStringLiteral("/d/report~1.pdf"), UniqueDownloadPath(QStringLiteral("/d/report.pdf"), 1));
    EXPECT_EQ(QStringLiteral("/d.x/report~2"), UniqueDownloadPath(QStringLiteral("/d.x/report"), 2));
    EXPECT_EQ(QStringLiteral("/d/a.tar~1.gz"), UniqueDownloadPath(QStringLiteral("/d/a.tar.gz"), 1));
    QTemporaryDir dir;
    // Apart from the plain notes.txt, each row carries one sign of a program: the suffix, the
    // first bytes or the execute permission. The ELF literal is split because the E would
    // otherwise be read as part of the hex escape, and its length of 6 is given explicitly.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool executable_mode;
        bool executable;
    } cases[] = {
        {"notes.txt", "plain words\n", false, false},
        {"run.sh", "echo hi\n", false, true},
        {"app.desktop", "[Desktop Entry]\n", false, true},
        {"program", QByteArray("\x7f" "ELF\x02\x01", 6), false, true},
        {"script", "#!/usr/bin/env python3\n", false, true},
        {"marked.txt", "words\n", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closed before the check, so that IsExecutableFile reads the bytes from disk and not an
        // empty file.
        f.close();
        // The owner's execute bit is added to the existing permissions, so the file stays
        // readable.
        if (c.executable_mode)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        EXPECT_EQ(c.executable, IsExecutableFile(path));
    }
}

}  // namespace
