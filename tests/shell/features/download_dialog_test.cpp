// download_dialog_test.cpp: external content saved through the real
// save-as and download dialogs in the real main frame and engine host
// (offscreen), from Python's http.server with the handler of
// download_server.py on loopback. sha256sum compares the saved files with
// the served ones; a file the save-as dialog set aside must come back byte
// for byte whenever the download does not end whole.
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <csignal>

#include <random>

#include "shell/features/downloads.h"
#include "shell/features/file_utils.h"
#include "shell/features/save_as.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/small_dialogs.h"
#include "support/test_paths.h"

#include "shell/app/document_fixture.h"

namespace {

// Test lists are compared as one newline-joined string, so a failed EXPECT_EQ prints them as
// readable text.
std::string Join(const QStringList &list) { return list.join(QStringLiteral("\n")).toStdString(); }

// sha256sum prints the digest, then a space and the file name, so the part before the first space
// is the digest. The call blocks until the program ends, for at most a minute.
QString Sha256Sum(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(u' ', 0, 0);
}

// download_server.py on loopback.
class DownloadServer {
public:
    // Closing the server's standard input comes first and gives it five seconds to end by itself;
    // only then is it killed. The last wait matters because a QProcess must not be destroyed while
    // its child still runs.
    ~DownloadServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    // Returns true only once the server has printed the port it listens on, since Url() needs that
    // number. An interpreter that cannot be started fails at once, and the callers turn false into
    // a skipped test.
    bool Start(const QString &folder)
    {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QString::fromStdString(TestPaths_Source() + "/tests/shell/features/download_server.py"), folder});
        if (!process_.waitForStarted())
            return false;
        QRegularExpression port_line(QStringLiteral("port (\\d+)"));
        // The wait also ends when the process exits, so a server that dies early does not cost the
        // full 20 seconds. The port test after the wait then tells success from that exit.
        return RunUntil([&] {
            Read();
            QRegularExpressionMatch m = port_line.match(QString::fromLatin1(out_));
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
            return port_ != 0 || process_.state() == QProcess::NotRunning;
        }, 20000) && port_ != 0;
    }
    QString Url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_) + path; }
    // "METHOD /path BODYLENGTH BODYHEX" of every request so far.
    QStringList Requests()
    {
        // out_ is never cleared, so each call rebuilds the full list from the first request on.
        // Other output, such as the port line, is passed over.
        Read();
        QStringList lines;
        for (const QString &line : QString::fromLatin1(out_).split(u'\n'))
            if (line.startsWith(QLatin1String("REQ ")))
                lines << line.mid(4);
        return lines;
    }
    // The prefix is escaped, so the dot in "a.bin" matches only a dot, and anchored, so it must
    // start the line. "GET /file/a.bin" therefore matches whatever body length and hex follow it.
    int Count(const QString &prefix) { return (int)Requests().filter(QRegularExpression("^" + QRegularExpression::escape(prefix))).size(); }

private:
    // Reading takes the bytes out of the process, so they are appended here and both Start() and
    // Requests() search the collected text.
    void Read() { out_ += process_.readAllStandardOutput(); }
    QProcess process_;
    QByteArray out_;
    int port_ = 0;
};

// Runs `what` once, from a timer, as soon as `when` holds: the download
// dialog runs modally inside the engine's step, so what a person does
// while it is open is done from the dialog's own event loop.
class Act {
public:
    // The timer's lambda holds `this`, and the callers' lambdas mostly capture locals by
    // reference, so an Act must be declared after what it uses and stay in scope until the wait is
    // over.
    Act(std::function<bool()> when, std::function<void()> what) : when_(std::move(when)), what_(std::move(what))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (done_ || !when_())
                return;
            // The flag is set and the timer stopped before the action runs, because the action may
            // itself run an event loop, in which another tick would start it a second time.
            done_ = true;
            timer_.stop();
            what_();
        });
        timer_.start(5);
    }
    // Turns true just before the action is called, so code running inside the action's own event
    // loop already sees it as done.
    bool Done() const { return done_; }

private:
    std::function<bool()> when_;
    std::function<void()> what_;
    QTimer timer_;
    bool done_ = false;
};

// Base size in bytes of the served files. It has to stay well above the 65536 byte limit of the
// write failure test, or that download would fit.
const int kSize = 300000;

// Ties together the served folder, the server, the main frame with its real download dialogs, and
// a timer that confirms each save-as dialog. Tests open an address, then wait until a message box
// has been recorded and no download dialog is showing.
class DownloadDialogTest : public DocumentFixture {
protected:
    void WritePages() override
    {
        ASSERT_TRUE(files_.isValid());
        int seed = 1;
        // Each file gets its own length and random seed, so content saved under the wrong name
        // shows in the digest. a.bin has seed 1 and asks for 300017 bytes; p.bin, the ninth, asks
        // for 300153.
        for (const char *name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin", "g.bin", "h.bin", "p.bin"})
            WriteServed(name, RandomBytes(kSize + seed * 17, (unsigned)seed)), seed++;
    }
    void WriteServed(const QString &name, const QByteArray &bytes)
    {
        QFile f(files_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void SetUp() override
    {
        DocumentFixture::SetUp();
        folder = GetMyDocumentsFolder() + QStringLiteral("/dl");
        ASSERT_TRUE(QDir().mkpath(folder));
        CShellImageList::Create();
        CSaveAsDialog::ResetView();
        // The tree's question is answered with OK without being shown, and its text is kept so a
        // test can check that replacing was asked exactly once. The lambda holds `this`, so
        // TearDown has to remove it.
        SetTreeMessageBox([this](QWidget *, const QString &text, const QString &, int) {
            save_as_boxes << text;
            return (int)TREE_IDOK;
        });
        // Every save-as dialog that opens goes to the folder and is confirmed.
        QObject::connect(&driver_, &QTimer::timeout, [this] {
            // The timer ticks every 10 ms, also inside a modal loop, so handled_ keeps one dialog
            // from being accepted twice. As a QPointer it turns null when the dialog is destroyed,
            // and a later dialog at the same address still counts as new.
            auto *d = dynamic_cast<CSaveAsDialog *>(QApplication::activeModalWidget());
            if (!d || d == handled_)
                return;
            handled_ = d;
            d->Tree()->SelectPath(folder);
            d->accept();
        });
        driver_.start(10);
    }
    void TearDown() override
    {
        // The driver stops first so it touches no dialog during the teardown. The clock is reset
        // because a test's clock function refers to locals that are gone by now.
        driver_.stop();
        SetDownloadClock(nullptr);
        // The frame only borrows the dialogs object, which this fixture owns, so it is detached
        // while the site still exists. The site can be null when StartAll gave up early.
        if (site)
            static_cast<CMainFrameDocuments *>(site)->SetDialogs(nullptr);
        DocumentFixture::TearDown();
        SetTreeMessageBox(nullptr);
        CShellImageList::Destroy();
    }
    // The order is fixed: the server's port goes into the search file, the search file must be
    // there before the program starts, and the dialogs need the frame that Start() makes.
    bool StartAll()
    {
        if (!downloads.Start(files_.path()))
            return false;
        // A search that posts its form to the server: the second engine.
        QFile src(home_.path() + QStringLiteral("/data/search/b.src"));
        // EXPECT is used here because ASSERT returns without a value, which does not compile in a
        // function returning bool.
        EXPECT_TRUE(src.open(QIODevice::WriteOnly));
        src.write(QStringLiteral("<site name=\"Post\"><action url=%1 method=POST>"
                                 "<query name=field charset=UTF-8></site>")
                      .arg(downloads.Url(QStringLiteral("post/p.bin")))
                      .toUtf8());
        src.close();
        if (!Start())
            return false;
        dialogs = std::make_unique<CFeatureDownloadDialogs>(frame);
        static_cast<CMainFrameDocuments *>(site)->SetDialogs(dialogs.get());
        // The start page (none here) has been tried and reported: its box
        // may come after the window's loads have ended.
        EXPECT_TRUE(RunUntil([&] { return !boxes.isEmpty() && Window() && Window()->all_loads == 0; }));
        // Events still queued are handled before the list is emptied. The tests take a non-empty
        // box list as the sign that a download ended, so a leftover box would end their wait too
        // soon.
        QCoreApplication::processEvents();
        boxes.clear();
        return true;
    }
    // Gives null when no modal window is active or the active one is of another kind, which is why
    // the waits use !Shown() for "the download dialog has closed".
    CDownloadDialog *Shown() { return dynamic_cast<CDownloadDialog *>(QApplication::activeModalWidget()); }
    // Controls are found by object name, "ctl_" followed by the control id. The label must exist,
    // as the result of the search is used directly.
    QString Label(CDownloadDialog *d, int id) { return d->findChild<QLabel *>(QStringLiteral("ctl_%1").arg(id))->text(); }
    QString Target(const QString &name) const { return folder + u'/' + name; }
    // A file already under the target name makes the save-as dialog ask about replacing it and set
    // it aside. The name is part of the content, so one old file cannot pass for another.
    void WriteOld(const QString &name)
    {
        QFile f(Target(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the previous file " + name.toUtf8());
    }
    // Hidden files are included so that a leftover part or backup with a leading dot would show up
    // too.
    QStringList Listing() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir files_;
    QString folder;
    DownloadServer downloads;
    // Owned here and only borrowed by the main frame, so it must outlive its use there.
    std::unique_ptr<CFeatureDownloadDialogs> dialogs;
    QStringList save_as_boxes;
    QTimer driver_;
    QPointer<CSaveAsDialog> handled_;
};

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper the
// test body would simply go on.
#define START_ALL()                                                        \
    if (!StartAll())                                                       \
        GTEST_SKIP() << "python's http.server cannot run here";

const QString kSaved = QStringLiteral("saved");

TEST_F(DownloadDialogTest, BodiesAreSavedOnlyFromAWholeSuccessfulAnswer)
{
    START_ALL();
    struct Case {
        const char *path;
        bool saved;
    };
    const Case cases[] = {
        {"file/a.bin", true},       // with Content-Length
        {"chunked/b.bin", true},    // without a length: the end decides
        {"long/c.bin", true},       // more sent than announced: cut at the length
        {"status404/d.bin", false}, // an error page is never the file
        {"status500/e.bin", false},
    };
    QString saved_box = Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_ICONASTERISK);
    QString failed_box = Box(STR_DOWNLOAD_NETWORK, STR_DOWNLOAD_FAILED_CAPTION, DL_BOX_OK | DL_BOX_STOP);
    for (const Case &c : cases) {
        QString path = QString::fromLatin1(c.path);
        QString name = path.section(u'/', 1);
        SCOPED_TRACE(c.path);
        // With an old file in place, each case also goes through the backup: a saved download must
        // delete it, a failed one must put it back.
        WriteOld(name);
        QByteArray old = FileBytes(Target(name));
        boxes.clear();
        save_as_boxes.clear();
        OpenUrlInActiveTab(site, downloads.Url(path));
        // Both conditions are needed: the box shows that the outcome was reported, and the missing
        // dialog shows that its modal loop has ended. On a timeout the requests seen so far are
        // printed.
        ASSERT_TRUE(RunUntil([&] { return !boxes.isEmpty() && !Shown(); }, 60000))
            << downloads.Requests().join('\n').toStdString();
        EXPECT_EQ(Join(QStringList{c.saved ? saved_box : failed_box}), Join(boxes));
        EXPECT_EQ(Join(QStringList{Resources_String(STR_SAVE_AS_REPLACE)}), Join(save_as_boxes));
        // The browser's load and the download's request, nothing more.
        EXPECT_EQ(2, downloads.Count("GET /" + path));
        if (c.saved) {
            EXPECT_EQ(Sha256Sum(files_.filePath(name)), Sha256Sum(Target(name)));
            // A downloaded file must not carry any execute permission, whoever it is for.
            EXPECT_FALSE(QFileInfo(Target(name)).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        } else {
            EXPECT_EQ(old, FileBytes(Target(name)));
        }
        // The backup is gone either way: deleted, or back under the name.
        EXPECT_FALSE(QFileInfo::exists(Target("_" + name)));
        // No transfer may be left pending on the site, or the next case would start from a changed
        // state.
        EXPECT_EQ(0, site->pending_transfer);
    }
}

TEST_F(DownloadDialogTest, AServerThatStaysSilentFailsAfterThirtySeconds)
{
    START_ALL();
    uint32_t now = 1000;
    int reads = 0;
    // Time stands still unless the test moves `now`, so the result does not depend on the speed of
    // the machine. Counting the reads shows that the job really looked at the clock after a
    // change.
    SetDownloadClock([&] {
        reads++;
        return now;
    });
    WriteOld("f.bin");
    QByteArray old = FileBytes(Target("f.bin"));
    // Starts as true so that the test also fails if the second action never runs and never sets
    // it.
    bool early_box = true;
    // Waiting for the answer counts: 29.999 s pass and it goes on; one
    // more millisecond and it fails.
    Act almost([&] { return Shown() && Shown()->Job() && downloads.Count("GET /silent/f.bin") == 2; },
               [&] {
                   EXPECT_TRUE(DownloadJob_Check(Shown()->Job()));
                   now += DOWNLOAD_STALL_MS - 1;
                   // Counting restarts after the clock has moved, so the five reads that `last`
                   // waits for all saw the new time.
                   reads = 0;
               });
    Act last([&] { return almost.Done() && reads >= 5; },
             [&] {
                 // The state is recorded before the last millisecond is added. By then the job has
                 // read the clock several times one millisecond short of the limit, and must still
                 // be waiting, with its dialog open and no box.
                 early_box = !boxes.isEmpty() || !Shown() || Shown()->Job()->state != JOB_WAITING;
                 now += 1;
             });
    OpenUrlInActiveTab(site, downloads.Url("silent/f.bin"));
    ASSERT_TRUE(RunUntil([&] { return last.Done() && !boxes.isEmpty() && !Shown(); }, 60000));
    EXPECT_FALSE(early_box) << Join(boxes);
    EXPECT_EQ(Join(QStringList{Box(STR_DOWNLOAD_NETWORK, STR_DOWNLOAD_FAILED_CAPTION, DL_BOX_OK | DL_BOX_STOP)}),
              Join(boxes));
    EXPECT_EQ(old, FileBytes(Target("f.bin")));
    // Only the restored file may remain: neither a part of the download nor the "_" backup.
    EXPECT_EQ(QStringList{"f.bin"}, Listing());
}

TEST_F(DownloadDialogTest, CancelAsksAndCancelInTheQuestionGoesOn)
{
    START_ALL();
    struct Case {
        const char *name;
        int answer;   // to the cancel question
        bool saved;
    };
    // Cancel in the question means "do not stop", so g.bin is saved; OK confirms stopping, so
    // h.bin is not.
    const Case cases[] = {{"g.bin", DOC_IDCANCEL, true}, {"h.bin", DOC_IDOK, false}};
    QString question =
        Box(STR_DOWNLOAD_CANCEL, STR_DOWNLOAD_CANCEL_CAPTION, DL_BOX_OKCANCEL | DL_BOX_WARNING | DL_BOX_DEFBUTTON2);
    for (const Case &c : cases) {
        QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(c.name);
        WriteOld(name);
        QByteArray old = FileBytes(Target(name));
        boxes.clear();
        qint64 size = QFileInfo(files_.filePath(name)).size();
        QStringList seen;
        // A person sees the target, both counts and the bar where the
        // server stopped, and presses Cancel.
        Act press([&] { return Shown() && Label(Shown(), IDC_DOWNLOAD_RECEIVED) == "1000"; },
                  [&] {
                      CDownloadDialog *d = Shown();
                      EXPECT_TRUE(DownloadJob_Check(d->Job()));
                      seen << Label(d, IDC_DOWNLOAD_TARGET) << Label(d, IDC_DOWNLOAD_EXPECTED)
                           << QString::number(d->Progress()->value()) << QString::number(d->Progress()->maximum());
                      // The answer must be set before the click, because the question may be asked
                      // while the click is still being handled.
                      box_answer = c.answer;
                      QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("ctl_%1").arg(IDC_DOWNLOAD_CANCEL)),
                                        Qt::LeftButton);
                  });
        // Once asked, the rest of the body may come.
        Act go([&] { return boxes.contains(question); },
               [&] {
                   // The answer goes back to OK for the boxes that follow. Creating the ".go" file
                   // is what lets the server send the rest of the body.
                   box_answer = DOC_IDOK;
                   QFile f(files_.filePath(name + ".go"));
                   ASSERT_TRUE(f.open(QIODevice::WriteOnly));
               });
        OpenUrlInActiveTab(site, downloads.Url("slow/" + name));
        // A saved file gives two boxes, the question and the report, so the wait must not end
        // after the question alone. A cancelled download gives only the question.
        ASSERT_TRUE(RunUntil([&] { return go.Done() && !Shown() && (boxes.size() >= 2 || !c.saved); }, 60000));
        // For g.bin, the seventh file, the size is 300000 + 7 * 17 = 300119. The labels show the
        // target and 300119, and the bar stands at 1000 of 300119, as a size this small needs no
        // larger units.
        EXPECT_EQ(Join({Target(name), QString::number(size), "1000", QString::number(size)}), Join(seen));
        if (c.saved) {
            EXPECT_EQ(Sha256Sum(files_.filePath(name)), Sha256Sum(Target(name)));
            EXPECT_EQ(Join({question, Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_ICONASTERISK)}), Join(boxes));
        } else {
            // Cancelled: no report, the previous file is back.
            EXPECT_EQ(old, FileBytes(Target(name)));
            EXPECT_EQ(Join({question}), Join(boxes));
        }
        EXPECT_FALSE(QFileInfo::exists(Target("_" + name)));
    }
}

TEST_F(DownloadDialogTest, APostIsSentOnceAndItsAnswerTakenOver)
{
    START_ALL();
    SubmitSearchInNewTab(site, 1, QStringLiteral("hello world"));
    // No file lies under p.bin yet, so nothing has to be replaced, and the only box expected is
    // the one reporting the saved file.
    ASSERT_TRUE(RunUntil([&] { return !boxes.isEmpty() && !Shown(); }, 60000))
        << downloads.Requests().join('\n').toStdString();
    EXPECT_EQ(Join(QStringList{Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_ICONASTERISK)}), Join(boxes));
    QStringList posts = downloads.Requests().filter(QRegularExpression("^POST "));
    ASSERT_EQ(1, posts.size()) << downloads.Requests().join('\n').toStdString();
    // The body "field=hello+world" has 17 bytes: 6 for "field=", 5 for "hello", 1 for the plus
    // sign that stands for the space, and 5 for "world". A second POST would repeat the form's
    // effect on the server, hence exactly one.
    EXPECT_EQ(QStringLiteral("POST /post/p.bin 17 ") + QByteArray("field=hello+world").toHex(), posts[0]);
    EXPECT_EQ(Sha256Sum(files_.filePath("p.bin")), Sha256Sum(Target("p.bin")));
}

// The job on its own: files it may not create, and a whole run step by
// step with its record checked.
TEST_F(DownloadDialogTest, JobsRefuseFilesTheyMayNotWriteAndRunStepByStep)
{
    START_ALL();
    EngineContext *ctx = host->Engine();
    QString elsewhere = files_.filePath("elsewhere.txt");
    QFile e(elsewhere);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write("not to be touched");
    e.close();
    // The target name is a link to a file outside the download folder; writing through it would
    // change elsewhere.txt, whose content is checked after the loop.
    ASSERT_TRUE(QFile::link(elsewhere, Target("link.bin")));
    struct Case {
        QString path;
        QString url;
        int32_t error;
    };
    const Case cases[] = {
        {folder + "/missing/x.bin", downloads.Url("file/a.bin"), JOB_FILE},
        {Target("link.bin"), downloads.Url("file/a.bin"), JOB_FILE},   // a link put there is not followed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.url.toStdString());
        QByteArray url = c.url.toUtf8(), path = QFile::encodeName(c.path);
        DownloadRequest request;
        request.url = Atom_Intern(url.constData(), (int32_t)url.size(), 0);
        // Starts at a value that is not an expected code, so a failed creation that leaves the
        // error unset is noticed.
        int32_t error = -1;
        EXPECT_EQ(nullptr, DownloadJob_Create(ctx, path.constData(), &request, &error));
        EXPECT_EQ(c.error, error);
        DownloadRequest_Release(&request);
    }
    EXPECT_EQ(QByteArray("not to be touched"), FileBytes(elsewhere));
    // Only the link made above may be there: a refused job leaves no file behind.
    EXPECT_EQ((QStringList{"link.bin"}), Listing());

    QByteArray url = downloads.Url("chunked/b.bin").toUtf8(), path = QFile::encodeName(Target("b.bin"));
    DownloadRequest request;
    request.url = Atom_Intern(url.constData(), (int32_t)url.size(), 0);
    DownloadJob *job = DownloadJob_Create(ctx, path.constData(), &request, nullptr);
    ASSERT_NE(nullptr, job);
    bool sound = true;
    // The job's record is checked before each step, and `sound` keeps the first failure, so one
    // broken state between steps is not hidden by later good ones.
    ASSERT_TRUE(RunUntil([&] {
        sound = sound && DownloadJob_Check(job);
        return DownloadJob_Step(job) == JOB_FINISHED;
    }, 60000));
    EXPECT_TRUE(sound);
    EXPECT_EQ(JOB_KEPT, job->state);
    EXPECT_EQ(JOB_OK, job->error);
    EXPECT_EQ(200, job->status);
    qint64 size = QFileInfo(files_.filePath("b.bin")).size();
    EXPECT_EQ(size, job->received);
    EXPECT_EQ(size, job->expected);   // unknown before: what arrived
    // The job is freed before the request it was created from is released, and the file is
    // compared only after both are gone.
    DownloadJob_Free(job);
    DownloadRequest_Release(&request);
    EXPECT_EQ(Sha256Sum(files_.filePath("b.bin")), Sha256Sum(Target("b.bin")));
}

// The bar's range holds any size: sizes above 2 GiB are counted in larger
// units, and the bar still moves in proportion.
TEST(DownloadDialogBar, SizesAboveTwoGiBFitTheBar)
{
    // Widgets need an application object, and this test does without the fixture that would
    // otherwise provide one.
    TestApp();
    struct Case {
        int64_t expected, received;
        double fraction;
    };
    // QProgressBar counts in int, up to 2147483647. 5000000000 does not fit and needs larger
    // units, yet 2500000000 of it must still show as half. INT32_MAX is the largest size that fits
    // as it is.
    const Case cases[] = {{1000, 250, 0.25}, {5000000000LL, 2500000000LL, 0.5}, {(int64_t)1 << 40, ((int64_t)1 << 40) - 1, 1.0},
                          {INT32_MAX, INT32_MAX, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        DownloadSite site;
        site.expected = c.expected;
        CDownloadDialog d(site);
        // A maximum of 0 would turn the bar into a busy indicator and make the division below
        // meaningless.
        EXPECT_GT(d.Progress()->maximum(), 0);
        d.ShowReceived(c.received);
        EXPECT_NEAR(c.fraction, (double)d.Progress()->value() / d.Progress()->maximum(), 0.001);
        // The label keeps the exact byte count even when the bar uses larger units.
        EXPECT_EQ(QString::number(c.received), d.findChild<QLabel *>(QStringLiteral("ctl_%1").arg(IDC_DOWNLOAD_RECEIVED))->text());
    }
}

// The file can grow to 64 KiB only (RLIMIT_FSIZE, SIGXFSZ ignored): run in
// a child program of this test, whose limit is its own.
// A saved file is offered to the desktop's application for it only when
// the person listed its extension on the Helper page: the desktop data
// below gives .qvd files an application, the list decides.
TEST_F(DownloadDialogTest, ASavedFileGoesToAnApplicationOnlyWhenItsExtensionIsListed)
{
    START_ALL();
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    const QString d = desktop.path();
    const QList<QPair<const char *, QString>> env = {{"XDG_DATA_HOME", d + "/data"},
                                                     {"XDG_DATA_DIRS", d + "/sys"},
                                                     {"XDG_CONFIG_HOME", d + "/config"},
                                                     {"XDG_CONFIG_DIRS", d + "/sysconfig"}};
    // The variables point the lookup at this folder alone, so the applications installed on the
    // machine have no say. They apply to the whole process and are removed at the end.
    for (const auto &e : env)
        qputenv(e.first, e.second.toUtf8());
    auto write = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // The three files form a chain: the glob gives .qvd a type, the desktop entry describes an
    // application, and mimeapps.list makes it the default for that type. With all three in place,
    // only the person's list can decide the outcome.
    write(d + "/data/mime/globs2", "50:application/x-qv-data:*.qvd\n");
    write(d + "/data/applications/viewer.desktop", "[Desktop Entry]\nType=Application\nName=Data Viewer\nExec=/bin/true %f\n");
    write(d + "/config/mimeapps.list", "[Default Applications]\napplication/x-qv-data=viewer.desktop;\n");
    // The application's question is counted and cancelled: nothing starts.
    QStringList questions;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *q = dynamic_cast<CFileActionDialog *>(QApplication::activeModalWidget())) {
            questions << q->windowTitle();
            static_cast<QDialog *>(q)->reject();
        }
    });
    answer.start(10);
    const struct {
        const char *listed;
        const char *file;
        bool offered;
    } cases[] = {
        {"", "a.qvd", false},          // an application exists, the person listed nothing
        {".txt:", "b.qvd", false},     // another extension listed
        {".txt:.QVD:", "c.qvd", true}, // listed (the list compares in lower case)
    };
    const QString saved_box = Box(IDS_FILE_SAVED, IDS_FILE_SAVED_CAPTION, DL_MB_ICONASTERISK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listed);
        WriteServed(c.file, RandomBytes(kSize, 7));
        frame->Pref()->RegisteredExtAssocs = QString::fromLatin1(c.listed);
        boxes.clear();
        questions.clear();
        OpenUrlInActiveTab(site, downloads.Url(QStringLiteral("file/") + c.file));
        // An offered file brings up the application's question instead of the saved box, so the
        // wait accepts either one.
        ASSERT_TRUE(RunUntil([&] { return (!boxes.isEmpty() || !questions.isEmpty()) && !Shown(); }, 60000));
        EXPECT_EQ(c.offered ? 1 : 0, questions.size());
        EXPECT_EQ(Join(c.offered ? QStringList() : QStringList{saved_box}), Join(boxes));
        EXPECT_EQ(Sha256Sum(files_.filePath(c.file)), Sha256Sum(Target(c.file)));
    }
    for (const auto &e : env)
        qunsetenv(e.first);
}

TEST_F(DownloadDialogTest, AWriteFailureRemovesThePartAndRestoresTheBackup)
{
    // The test runs itself: the parent starts this program again with the variable set, and the
    // child takes this branch. The lowered limit then ends with the child and cannot disturb other
    // tests.
    if (qEnvironmentVariableIsSet("QV_FSIZE_CHILD")) {
        // a.bin has 300017 bytes, so writing has to fail after 65536 of them, in the middle of the
        // body.
        struct rlimit limit = {65536, 65536};
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        START_ALL();
        WriteOld("a.bin");
        QByteArray old = FileBytes(Target("a.bin"));
        OpenUrlInActiveTab(site, downloads.Url("file/a.bin"));
        ASSERT_TRUE(RunUntil([&] { return !boxes.isEmpty() && !Shown(); }, 60000));
        EXPECT_EQ(Join(QStringList{Box(STR_DOWNLOAD_FILE, STR_DOWNLOAD_FAILED_CAPTION, DL_BOX_OK | DL_BOX_STOP)}), Join(boxes));
        EXPECT_EQ(old, FileBytes(Target("a.bin")));
        EXPECT_EQ(QStringList{"a.bin"}, Listing());
        // The parent looks for this line, since an exit code of 0 would also come from a run in
        // which the filter matched no test.
        std::printf("FSIZE CHILD RAN\n");
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_FSIZE_CHILD", "1");
    child.setProcessEnvironment(env);
    // By default SIGXFSZ ends the process. An ignored signal stays ignored across exec, so in the
    // child the write fails with an error the job can handle.
    child.setChildProcessModifier([] { std::signal(SIGXFSZ, SIG_IGN); });
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter holds this test's full name, so renaming the test means changing it here too.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DownloadDialogTest.AWriteFailureRemovesThePartAndRestoresTheBackup")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(RunUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
    QString out = QString::fromLocal8Bit(child.readAll());
    if (out.contains("[  SKIPPED ]"))
        GTEST_SKIP() << "python's http.server cannot run here";
    EXPECT_EQ(0, child.exitCode()) << out.toStdString();
    EXPECT_TRUE(out.contains("FSIZE CHILD RAN")) << out.toStdString();
}

}  // namespace
