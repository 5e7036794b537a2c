// auto_cruise_run_test.cpp: the run dialog's step loop over a scripted
// crawl (a URL taken twice is loaded once, a stalled page is skipped, too
// little free space stops the run, nothing stored, Cancel, the end state a
// person sees), storing pages without following links out of the storage
// folder, and the run's frame with a recording host.
#include "shell/features/auto_cruise_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

#include "engine/base/strings.h"
#include "port/folders.h"
#include "resources/resources.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// A crawl whose pages answer from a script: each URL's Step answers in
// turn (the last one repeats), its links are queued when it is done.
class ScriptedCrawl : public CAutoCruiseCrawl {
public:
    // A default Page answers LOADING once and then DONE. Step looks pages up with operator[], so a
    // URL that no test described gets exactly this script and no links.
    struct Page {
        // Must not be empty: Step clamps its index to size() - 1, which would wrap round for an
        // empty vector.
        std::vector<int> steps = {AC_STEP_LOADING, AC_STEP_DONE};
        std::vector<std::string> links;
    };
    std::map<std::string, Page> pages;
    // Start pages and links share this queue, first in, first out, and nothing is filtered: a URL
    // linked twice stands in it twice. When a test sees such a page stored once, that is the doing
    // of the run and not of the script.
    std::deque<std::string> queue;
    std::vector<std::string> loaded, stored;
    bool ready = true;
    // The size Collect reports and the filler length of the archive. The free-space cases are
    // computed from it.
    int64_t archive_size = 1000;

    bool Ready() override { return ready; }
    // Returns the number of ticked entries queued, which the tests copy to enqueuedCount because
    // they run the dialog without AutoCruise_Run.
    int Enqueue(const std::list<CAutoCruiseEntry> &entries) override
    {
        int n = 0;
        for (const CAutoCruiseEntry &e : entries)
            if (e.included) {
                queue.push_back(e.url.toStdString());
                n++;
            }
        return n;
    }
    int Next(QByteArray *url) override
    {
        // An empty queue ends the crawl with 0 and leaves *url as it was.
        if (queue.empty())
            return 0;
        current_ = queue.front();
        queue.pop_front();
        // The script starts over on each visit, so a URL taken a second time begins at its first
        // step again.
        step_ = 0;
        *url = QByteArray::fromStdString(current_);
        loaded.push_back(current_);
        return 1;
    }
    int Step() override
    {
        const Page &p = pages[current_];
        // The index stops at the last entry: with {LOADING, DONE} the calls give LOADING, DONE,
        // DONE and so on, and with {LOADING} alone the page never finishes, which is how a test
        // makes it stall.
        int r = p.steps[std::min(step_++, p.steps.size() - 1)];
        // Links go behind whatever is already queued, so start pages come before the pages they
        // link to. Each DONE answer queues them again; a cycle of links ends only if the run does
        // not step a page it already has.
        if (r == AC_STEP_DONE)
            for (const std::string &l : p.links)
                queue.push_back(l);
        return r;
    }
    // Reports the same size whether or not the archive is wanted, so a caller can ask for the size
    // first, check the room and then fetch the data.
    bool Collect(const QByteArray &name, bool size_only, int64_t *size, QByteArray *archive) override
    {
        *size = archive_size;
        // The name at the front lets a test see from the stored file which name the archive was
        // collected for.
        if (!size_only)
            *archive = QByteArray("archive of ") + name + QByteArray(archive_size, 'x');
        return true;
    }
    void Register(const QByteArray &name, uint32_t) override { stored.push_back(name.toStdString()); }
    void Pump(int ms) override
    {
        // Real time has to pass here, otherwise a page that stays at LOADING would be polled
        // without a pause until the stall limit is reached.
        if (ms > 0)
            QThread::msleep((unsigned long)ms);   // stands for waiting on the network
    }
    void SetWindowMode(bool, int) override {}
    void Stop() override { stopped = true; }
    bool stopped = false;

private:
    std::string current_;
    size_t step_ = 0;
};

class AutoCruiseRun : public ::testing::Test {
protected:
    // Also called by hand for each row of OutcomesTable, where it puts a new manager in place of
    // the last one while the temporary folder stays the same.
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        manager_ = std::make_unique<CAutoCruiseManager>(dir_.filePath("list/re3am.adm"));
        manager_->storageFolder = dir_.filePath("psv");
    }
    void TearDown() override
    {
        // manager_ is already empty when OutcomesTable has called TearDown itself and the
        // framework calls it once more at the end.
        if (manager_)
            manager_->Entries().clear();
        manager_.reset();
    }

    // The URL is passed for both text arguments. With included = 0 the entry is listed, but
    // Enqueue passes over it.
    void add(const char *url, int included = 1)
    {
        manager_->AddOrUpdateEntry(QString::fromLatin1(url), QString::fromLatin1(url), 1, 0, included, 0);
    }

    // Runs the dialog to its end; a finished interactive run is closed with
    // OK once the person could see its end state (kept in *seen).
    struct Seen {
        // The button defaults are the reverse of what a finished run shows, so a test that reads
        // Seen fails if the timer never filled it.
        QString caption;
        bool ok = false, cancel = true;
        int state = 0;
    };
    // Returns the code of exec(). The timer fires inside the dialog's own event loop, which is the
    // one place a test can act while exec() blocks; it is a local, so it is gone before the
    // references it captured.
    int run(CAutoCruiseRunDialog *dialog, Seen *seen = nullptr, std::function<void()> during = nullptr)
    {
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (during && dialog->State() == AC_STATE_LOADING) {
                // The hook is taken out before it is called, so it runs once even if it lets
                // events through and the timer ticks again inside it.
                auto f = during;
                during = nullptr;
                f();
            }
            // The comparison takes in the finished state and those numbered above it, so a run
            // that stopped early is closed too. Waiting for the OK button gives the dialog time to
            // set up its end state.
            if (dialog->isVisible() && dialog->State() >= AC_STATE_FINISHED && dialog->OkButton()->isEnabled()) {
                // Read before the click, which ends the dialog.
                if (seen)
                    *seen = Seen{dialog->windowTitle(), dialog->OkButton()->isEnabled(),
                                 dialog->CancelButton()->isEnabled(), dialog->State()};
                dialog->OkButton()->click();
            }
        });
        watch.start();
        return dialog->exec();
    }

    QTemporaryDir dir_;
    std::unique_ptr<CAutoCruiseManager> manager_;
};

// Six URLs come off the queue: a.test, x.html, p.html, then x.html and a.test again, and last the
// one with ".." as its host. The first three are stored. a.test and p.html link to each other, so
// loading a repeated URL again would keep the queue filled for ever.
TEST_F(AutoCruiseRun, LoopsLoadOnceAndTheEndIsShown)
{
    add("http://a.test/");
    add("http://b.test/x.html");
    add("http://skipped.test/", 0);
    ScriptedCrawl crawl;
    crawl.pages["http://a.test/"].links = {"http://a.test/p.html", "http://b.test/x.html"};
    crawl.pages["http://a.test/p.html"].links = {"http://a.test/", "http://../escape.html"};
    // Two of the three entries are ticked, and this count of 2 is what StartPages is expected to
    // give.
    manager_->enqueuedCount = crawl.Enqueue(manager_->Entries());
    CAutoCruiseRunDialog dialog(manager_.get(), &crawl, 60000);
    Seen seen;
    EXPECT_EQ(1, run(&dialog, &seen));
    EXPECT_EQ(Resources_String(IDS_AC_DONE), seen.caption);
    EXPECT_TRUE(seen.ok);
    EXPECT_FALSE(seen.cancel);
    EXPECT_EQ(AC_STATE_FINISHED, seen.state);
    // Each URL stored once, under its name below the folder.
    std::string psv = dir_.filePath("psv").toStdString();
    std::vector<std::string> want = {psv + "/http/a.test/" + std::to_string(Str_Hash("http://a.test/", 14)) + ".mht",
                                     psv + "/http/b.test/x.html.mht", psv + "/http/a.test/p.html.mht"};
    EXPECT_EQ(want, crawl.stored);
    EXPECT_EQ(3, dialog.PagesStored());
    EXPECT_EQ(2, dialog.StartPages());
    EXPECT_EQ(Resources_String(IDS_AC_PAGES).arg(3), dialog.PagesText());
    for (const std::string &name : want)
        EXPECT_TRUE(QFile::exists(QString::fromStdString(name))) << name;
    EXPECT_EQ(AC_RUN_NONE, manager_->runStatus);
}

// The end of an interactive run at 240 x 320, against the stored picture
// (checked by eye once; QV_STORE_PICTURES=1 stores it again).
TEST_F(AutoCruiseRun, FinishedDialogLooksAsStored)
{
    add("http://a.test/");
    ScriptedCrawl crawl;
    manager_->enqueuedCount = crawl.Enqueue(manager_->Entries());
    CAutoCruiseRunDialog dialog(manager_.get(), &crawl, 60000);
    // The size is fixed so that the shot has the same dimensions as the stored picture and can be
    // compared pixel by pixel.
    dialog.setFixedSize(240, 320);
    QImage picture;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // If the run ends in another state, no picture is taken and saving the empty image fails
        // the test below.
        if (dialog.isVisible() && dialog.State() == AC_STATE_FINISHED && dialog.OkButton()->isEnabled()) {
            picture = dialog.grab().toImage();
            dialog.OkButton()->click();
        }
    });
    watch.start();
    EXPECT_EQ(1, dialog.exec());
    const std::string stored = TestPaths_Source() + "/tests/data/dialogs/auto-cruise-run-240x320.png";
    // In this mode the picture in the source tree is written anew and nothing is compared.
    if (qEnvironmentVariableIntValue("QV_STORE_PICTURES")) {
        ASSERT_TRUE(picture.save(QString::fromStdString(stored)));
        return;
    }
    const std::string shot = dir_.filePath("run.png").toStdString();
    ASSERT_TRUE(picture.save(QString::fromStdString(shot)));
    int status = -1;
    // AE counts the pixels that differ by more than the 10% fuzz. compare prints the count to
    // stderr, hence the 2>&1, and null: drops the difference image.
    std::string said = CommandOutput("compare -metric AE -fuzz 10% " + ShellQuote(shot) + " " + ShellQuote(stored) +
                                         " null: 2>&1",
                                     &status);
    // compare exits with 0 for alike and 1 for different pictures; any other status means it could
    // not compare them, and then the count says nothing.
    ASSERT_TRUE(status == 0 || status == 1) << said;
    // Up to 40 of the 76800 pixels may differ, which leaves room for small differences in drawing.
    // strtol reads the leading number and ignores the text after it.
    EXPECT_LE(std::strtol(said.c_str(), nullptr, 10), 40) << said;
}

// Each row scripts the first page, while the second is done at once: a first page that stalls or
// fails still leaves one page stored. Without enough room the run stops before storing either.
// Attended, that dialog waits for OK and returns 1; unattended it closes by itself with 2.
TEST_F(AutoCruiseRun, OutcomesTable)
{
    struct Case {
        const char *label;
        int unattended;
        std::vector<int> first_steps;   // of the first page
        // With 1000 bytes of archive and the 512 KB reserve the limit is 525288 bytes: -1 gives
        // 525287 and stops the run, 0 gives exactly the limit and both pages are stored.
        int64_t free_extra;             // free space less archive size less reserve; < 0 too little
        bool cancel;
        // What the run must leave behind: the exec() code, the dialog's state, the pages stored,
        // the manager's runStatus and the message boxes shown, of which none of these cases has
        // any.
        int code, state, stored, status, boxes;
    } cases[] = {
        {"stalled page skipped", 0, {AC_STEP_LOADING}, 1 << 20, false, 1, AC_STATE_FINISHED, 1, AC_RUN_NONE, 0},
        {"error page skipped", 0, {AC_STEP_NO_CONTENT}, 1 << 20, false, 1, AC_STATE_FINISHED, 1, AC_RUN_NONE, 0},
        {"free space short", 0, {AC_STEP_DONE}, -1, false, 1, AC_STATE_STOPPED, 0, AC_RUN_STORE_FAILED, 0},
        {"free space short unattended", 1, {AC_STEP_DONE}, -1, false, 2, AC_STATE_STOPPED, 0, AC_RUN_STORE_FAILED, 0},
        {"free space just enough", 1, {AC_STEP_DONE}, 0, false, 1, AC_STATE_FINISHED, 2, AC_RUN_NONE, 0},
        {"cancelled", 0, {AC_STEP_LOADING}, 1 << 20, true, 2, AC_STATE_CANCELLED, 0, AC_RUN_CANCELLED, 0},
    };
    for (const Case &c : cases) {
        // A new manager keeps entries and status of one case out of the next. Files stored by
        // earlier cases remain in the folder and do not lower the count of pages stored.
        SetUp();
        add("http://a.test/");
        add("http://b.test/");
        manager_->unattended = c.unattended;
        manager_->runStatus = AC_RUN_NONE;
        manager_->reserveKB = 0;   // counts as 512 KB
        ScriptedCrawl crawl;
        crawl.pages["http://a.test/"].steps = c.first_steps;
        crawl.pages["http://b.test/"].steps = {AC_STEP_DONE};   // no time passes on it
        manager_->enqueuedCount = crawl.Enqueue(manager_->Entries());
        int64_t size = crawl.archive_size;
        // The short limit of 50 lets the stalled page be given up quickly. The cancelled case gets
        // a long one, so that its endless first page can be ended by Cancel alone.
        CAutoCruiseRunDialog dialog(manager_.get(), &crawl, c.cancel ? 60000 : 50,
                                    [&](const QString &) { return size + 512 * 1024 + c.free_extra; });
        int boxes = 0;
        dialog.messageBox = [&](const QString &, const QString &, int) { boxes++; };
        // Answers yes in place of the question, so reject() goes through without anyone to click.
        dialog.confirmCancel = [] { return true; };
        std::function<void()> during;
        if (c.cancel)
            during = [&] { dialog.reject(); };
        int code = run(&dialog, nullptr, during);
        EXPECT_EQ(c.code, code) << c.label;
        EXPECT_EQ(c.state, dialog.State()) << c.label;
        EXPECT_EQ(c.stored, dialog.PagesStored()) << c.label;
        EXPECT_EQ(c.status, manager_->runStatus) << c.label;
        EXPECT_EQ(c.boxes, boxes) << c.label;
        TearDown();
    }
}

// Having nothing to store is still a normal end with code 1; the two rounds differ only in whether
// the box appears.
TEST_F(AutoCruiseRun, NothingStoredClosesWithABoxOnlyWhenAttended)
{
    for (int unattended : {0, 1}) {
        add("http://a.test/");
        manager_->unattended = unattended;
        ScriptedCrawl crawl;
        crawl.pages["http://a.test/"].steps = {AC_STEP_NO_CONTENT};
        manager_->enqueuedCount = crawl.Enqueue(manager_->Entries());
        CAutoCruiseRunDialog dialog(manager_.get(), &crawl, 60000);
        std::vector<QString> boxes;
        dialog.messageBox = [&](const QString &text, const QString &caption, int style) {
            // Text, caption and style are joined into one string so that a single comparison
            // checks all three and the number of boxes.
            boxes.push_back(text + "|" + caption + "|" + QString::number(style));
        };
        EXPECT_EQ(1, run(&dialog));
        std::vector<QString> want;
        if (!unattended)
            want.push_back(Resources_String(IDS_AC_NOTHING_STORED) + "|" + Resources_String(IDS_AC_CAPTION) + "|48");
        EXPECT_EQ(want, boxes) << unattended;
        // Both rounds use the same manager, so the entry is removed before the next one adds it
        // again.
        manager_->Entries().clear();
    }
}

// AutoCruise_SaveCurrentPage is called directly here and shows its three results: 0 for stored, 1
// for passed over, and -1 for a failure that also sets runStatus.
TEST_F(AutoCruiseRun, StoringFollowsNoLinkOutOfTheFolder)
{
    QString outside = dir_.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(manager_->storageFolder));
    // The link takes the place of the "http" folder that the page's name would go through, so
    // following it would put the file in outside.
    ASSERT_TRUE(QFile::link(outside, manager_->storageFolder + "/http"));
    ScriptedCrawl crawl;
    // A fixed 1 TiB of free space rules out lack of room as the reason for the -1.
    int r = AutoCruise_SaveCurrentPage(manager_.get(), &crawl, "http://a.test/x.html",
                                       [](const QString &) { return (int64_t)1 << 40; });
    EXPECT_EQ(-1, r);
    EXPECT_EQ(AC_RUN_STORE_FAILED, manager_->runStatus);
    // Hidden entries are listed as well, so a partly written dot file would also be noticed.
    EXPECT_TRUE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    // A URL without a name below the folder is passed over, the run goes on;
    // a real folder takes the page.
    manager_->runStatus = AC_RUN_NONE;
    // Another scheme, ".." as the host and an empty host: none gives a name below the storage
    // folder.
    for (const char *url : {"ftp://a.test/x", "http://../x", "http:///x"}) {
        EXPECT_EQ(1, AutoCruise_SaveCurrentPage(manager_.get(), &crawl, url, AutoCruise_FreeSpace)) << url;
        EXPECT_EQ(AC_RUN_NONE, manager_->runStatus);
    }
    // QFile::remove takes away the link itself and leaves the folder it points to, so "http" can
    // now be made as a real folder.
    ASSERT_TRUE(QFile::remove(manager_->storageFolder + "/http"));
    manager_->runStatus = AC_RUN_NONE;
    EXPECT_EQ(0, AutoCruise_SaveCurrentPage(manager_.get(), &crawl, "http://a.test/x.html", AutoCruise_FreeSpace));
    QFile stored(manager_->storageFolder + "/http/a.test/x.html.mht");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // Collect must have been given the final path in the file system's encoding, since the archive
    // starts with that name.
    EXPECT_TRUE(stored.readAll().startsWith("archive of " + QFile::encodeName(stored.fileName())));
    // Stored pages must not be readable by the group or by others.
    EXPECT_EQ(0, (int)(stored.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
}

// The run's frame: what it asks of the host, in order.
TEST_F(AutoCruiseRun, RunFrameKeepsTheIndexAndRestoresTheMode)
{
    // want holds the calls in order. Requests are held just around the dialog, and the last call
    // puts back the offline mode from before the run. Code 2 from the dialog adds "keep 1" ahead
    // of saving the index. If connecting fails, the connection is released and the window mode
    // restored, with no dialog and no saving of the index.
    struct Case {
        const char *label;
        bool offline_before, connected, connect_ok;
        int dialog_code;
        std::vector<std::string> want;
    } cases[] = {
        {"online, run ends", false, true, true, 1,
         {"keep 0", "load_index", "make_crawl", "online", "window 1", "check", "hold 1", "dialog", "hold 0",
          "save_index", "window 0", "offline 0"}},
        {"offline before, cancelled", true, true, true, 2,
         {"keep 0", "load_index", "make_crawl", "online", "window 1", "check", "hold 1", "dialog", "hold 0",
          "keep 1", "save_index", "window 0", "offline 1"}},
        {"no connection", false, false, false, 1,
         {"keep 0", "load_index", "make_crawl", "online", "window 1", "check", "connect 1", "release", "window 0",
          "offline 0"}},
    };
    for (const Case &c : cases) {
        add("http://a.test/");
        std::vector<std::string> log;
        ScriptedCrawl *made = nullptr;
        AutoCruiseRunHost host;
        host.set_keep_running = [&](int v) { log.push_back("keep " + std::to_string(v)); };
        host.message_box = [&](const QString &, const QString &, int) { log.push_back("box"); };
        host.check_connection = [&] { log.push_back("check"); return c.connected; };
        host.connect = [&](bool suppress) { log.push_back("connect " + std::to_string(suppress)); return c.connect_ok; };
        host.release_connection = [&] { log.push_back("release"); };
        host.hold_requests = [&](bool h) { log.push_back("hold " + std::to_string(h)); };
        // Not logged, so the test does not fix when or how often the mode is asked for.
        host.engine_offline = [&] { return c.offline_before; };
        host.load_index = [&] { log.push_back("load_index"); };
        host.save_index = [&] { log.push_back("save_index"); };
        host.run_online = [&](bool) { log.push_back("online"); };
        host.set_offline_mode = [&](bool on) { log.push_back("offline " + std::to_string(on)); };
        host.set_crawl_window_mode = [&](CAutoCruiseCrawl *, bool r) { log.push_back("window " + std::to_string(r)); };
        // The run receives ownership of the crawl, so this one is separate from any the test
        // holds.
        host.make_crawl = [&] {
            log.push_back("make_crawl");
            auto crawl = std::make_unique<ScriptedCrawl>();
            made = crawl.get();
            return std::unique_ptr<CAutoCruiseCrawl>(std::move(crawl));
        };
        // No dialog is executed; the code from the table stands for the way the person ended it.
        host.run_dialog = [&](CAutoCruiseRunDialog *) { log.push_back("dialog"); return c.dialog_code; };
        AutoCruise_Run(manager_.get(), 1, host);
        EXPECT_EQ(c.want, log) << c.label;
        // Holds for the failed connection too: the entries are counted whether or not the dialog
        // is reached.
        EXPECT_EQ(1, manager_->enqueuedCount) << c.label;
        EXPECT_EQ(c.connected || c.connect_ok ? AC_RUN_NONE : AC_RUN_NO_CONNECTION, manager_->runStatus) << c.label;
        // The flag must be back at 0 after each way out, the failed connection included.
        EXPECT_EQ(0, manager_->running);
        (void)made;
        manager_->Entries().clear();
    }
    // No entry ticked: the box and nothing else.
    add("http://a.test/", 0);
    std::vector<std::string> log;
    // Just two callbacks are set, because the run has to end before it needs a crawl, a connection
    // or a dialog.
    AutoCruiseRunHost host;
    host.set_keep_running = [&](int v) { log.push_back("keep " + std::to_string(v)); };
    host.message_box = [&](const QString &text, const QString &, int style) {
        // Telling the expected text apart from others makes a box with the wrong message fail the
        // comparison.
        log.push_back((text == Resources_String(IDS_AC_NONE_INCLUDED) ? "box none " : "box ") + std::to_string(style));
    };
    AutoCruise_Run(manager_.get(), 0, host);
    EXPECT_EQ((std::vector<std::string>{"keep 0", "box none 16"}), log);
}

} // namespace
