// auto_cruise_crawl_test.cpp: whole runs on the engine (test host) against
// a site of Python's http.server on loopback (tests/tools/auto_cruise_site.py):
// three link levels, a link loop, a 404 without body, a page that stalls
// past a short time limit and robots.txt. Every stored web archive reads
// with qvsaved and with Python's email package; the server saw each URL
// once; the index file reads with tests/tools/index_read.py and keeps the
// first run's pages after a second run; offline browsing on before a run
// is on after it.
#include "shell/features/auto_cruise_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

const int kCacheModePref = 512;

// The link graph: index.html (depth 0) links a and b (1), a links c (2) and back to index, c links
// d (3), so a run of depth 2 must stop before d. missing.html and slow.html are linked but have no
// entry here. Nothing links other.html, so only a run that starts there finds it and e.html.
const std::vector<std::pair<const char *, const char *>> kSite = {
    {"robots.txt", "User-agent: *\nDisallow: /private/\n"},
    {"index.html", "<html><head><title>Home</title></head><body><a href=\"a.html\">a</a> <a href=\"b.html\">b</a> "
                   "<a href=\"missing.html\">m</a> <a href=\"slow.html\">s</a> <a href=\"private/p.html\">p</a> "
                   "<img src=\"dot.gif\"></body></html>"},
    {"a.html", "<p>a <a href=\"c.html\">c</a> <a href=\"index.html\">home</a>"},
    {"b.html", "<p>b <a href=\"a.html\">a</a>"},
    {"c.html", "<p>c <a href=\"d.html\">d</a>"},
    {"d.html", "<p>d, one level too deep"},
    {"private/p.html", "<p>private"},
    {"other.html", "<p>other <a href=\"e.html\">e</a>"},
    {"e.html", "<p>e"},
};

class AutoCruiseCrawl : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        QDir().mkpath(dir_.filePath("site/private"));
        for (const auto &[name, text] : kSite) {
            QFile f(dir_.filePath(QString("site/") + name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // A 1x1 GIF.
        QFile gif(dir_.filePath("site/dot.gif"));
        ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
        gif.write(QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002"
                                      "024401003b"));
        // Writes out the buffered bytes now: gif lives until the end of SetUp, past the server's
        // start, while each f above closes at the end of its loop turn.
        gif.close();
        server_.start("/usr/bin/python3", {QString::fromStdString(TestPaths_Source() + "/tests/tools/auto_cruise_site.py"),
                                           dir_.filePath("site"), dir_.filePath("server.log")});
        ASSERT_TRUE(server_.waitForStarted());
        // The server's first output line is its port. toInt() gives 0 for text that is no number,
        // which ASSERT_GT turns into a failure here rather than in a later download.
        ASSERT_TRUE(server_.waitForReadyRead(30000));
        port_ = server_.readLine().trimmed().toInt();
        ASSERT_GT(port_, 0);

        TestHostOptions options;
        options.main_block = 64 << 20;
        ASSERT_EQ(1, TestHost_Start(options));
        NetHost_Start();
        ASSERT_EQ(1, EngineContext_Init(&ctx_));
        ASSERT_NE(nullptr, ctx_.saved_index);
        manager_ = std::make_unique<CAutoCruiseManager>(dir_.filePath("list/re3am.adm"));
        manager_->storageFolder = dir_.filePath("psv");
    }
    void TearDown() override
    {
        // manager_ is still null when SetUp failed early, since TearDown runs even then. The
        // manager goes before the engine context.
        if (manager_)
            manager_->Entries().clear();
        manager_.reset();
        EngineContext_Term(&ctx_);
        // Counted after EngineContext_Term, when the engine should have let go of its connections
        // and files, and before NetHost_Stop; a number above 0 is a leak.
        EXPECT_EQ(0, NetHost_OpenSockets());
        EXPECT_EQ(0, NetHost_OpenFiles());
        NetHost_Stop();
        EXPECT_TRUE(TestHost_Stop());   // every engine block given back
        // Gives the server end-of-file on its standard input and 10 seconds to exit by itself
        // before it is killed. The last wait collects a killed process and returns at once if the
        // server has already ended.
        server_.closeWriteChannel();
        if (!server_.waitForFinished(10000))
            server_.kill();
        server_.waitForFinished();
    }

    QString url(const char *path) const { return QString("http://127.0.0.1:%1/%2").arg(port_).arg(path); }

    // One run of the listed start pages (depth 2), with the offline bit as
    // given before it; the dialog's end state as a person sees it.
    struct Seen {
        // ok and cancel start as the opposite of what a finished dialog shows, so a run that never
        // gets to that state fails the checks instead of passing by default.
        int code = 0, stored = 0;
        QString caption;
        bool ok = false, cancel = true;
        std::set<int32_t> modes;   // the display modes of the engine's windows while the dialog shows
    };
    // Lists the start pages, sets the offline state and calls AutoCruise_Run. The connection and
    // message callbacks are stubs, while index, cache mode, window mode and crawl go to the real
    // engine. The callbacks capture locals by reference, so they may be used only while this call
    // runs.
    Seen run(const std::vector<const char *> &starts, int timeLimitMs, bool offlineBefore)
    {
        manager_->Entries().clear();
        for (const char *s : starts)
            manager_->AddOrUpdateEntry(s, url(s), 2, 0, 1, 0);
        AutoCruise_SetOfflineMode(&ctx_, manager_.get(), offlineBefore, kCacheModePref);
        Seen seen;
        AutoCruiseRunHost host;
        host.set_keep_running = [](int) {};
        host.message_box = [](const QString &, const QString &, int) {};
        host.check_connection = [] { return true; };
        host.connect = [](bool) { return true; };
        host.release_connection = [] {};
        host.hold_requests = [](bool) {};
        host.engine_offline = [&] { return AutoCruise_EngineOffline(&ctx_); };
        host.load_index = [&] { AutoCruise_LoadKeptPageIndex(&ctx_, manager_.get()); };
        host.save_index = [&] { AutoCruise_SaveKeptPageIndex(&ctx_, manager_.get()); };
        host.run_online = [&](bool) { AutoCruise_ApplyCacheMode(&ctx_, kCacheModePref); };
        host.set_offline_mode = [&](bool on) { AutoCruise_SetOfflineMode(&ctx_, manager_.get(), on, kCacheModePref); };
        // The user's browsing mode is the engine's default window mode.
        host.set_crawl_window_mode = [&](CAutoCruiseCrawl *crawl, bool running) {
            crawl->SetWindowMode(running, ctx_.default_window_mode);
        };
        host.make_crawl = [&] {
            return AutoCruise_EngineCrawl(&ctx_, [](int ms) { NetHost_WaitNotify(ms); });
        };
        host.time_limit_ms = timeLimitMs;
        // exec() blocks in its own event loop, so a timer running in that loop plays the user:
        // every 10 ms it looks at the dialog, and once the run is finished it notes the end state
        // and presses OK.
        host.run_dialog = [&](CAutoCruiseRunDialog *dialog) {
            QTimer watch;
            watch.setInterval(10);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                // With AC_KEEP set in the environment, the temporary folder with site, archives
                // and log stays on disk after the test.
                if (getenv("AC_KEEP")) dir_.setAutoRemove(false);
                if (dialog->isVisible())
                    for (BrowserWindowClass *c : {&ctx_.window_class, &ctx_.window_class2})
                        if (BrowserWindow *first = c->ring) {
                            // The windows form a ring, so the walk ends on coming back to first.
                            // do/while is needed because w equals first at the start; a plain
                            // while would visit nothing. A null ring_next also ends the walk.
                            BrowserWindow *w = first;
                            do {
                                seen.modes.insert(w->mode);
                                w = w->ring_next;
                            } while (w && w != first);
                        }
                if (dialog->isVisible() && dialog->State() == AC_STATE_FINISHED && dialog->OkButton()->isEnabled()) {
                    seen.caption = dialog->windowTitle();
                    seen.ok = dialog->OkButton()->isEnabled();
                    seen.cancel = dialog->CancelButton()->isEnabled();
                    dialog->OkButton()->click();
                }
            });
            watch.start();
            seen.code = dialog->exec();
            seen.stored = dialog->PagesStored();
            return seen.code;
        };
        AutoCruise_Run(manager_.get(), 0, host);
        return seen;
    }

    std::vector<QString> archives() const
    {
        std::vector<QString> out;
        QDirIterator it(dir_.filePath("psv"), {"*.mht"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.push_back(it.next());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Maps each log line to how often it occurs: two identical lines give 2. The empty piece after
    // the last newline is dropped, and a log that cannot be opened gives an empty map.
    std::map<std::string, int> server_log() const
    {
        std::map<std::string, int> count;
        QFile log(dir_.filePath("server.log"));
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    count[line.toStdString()]++;
        return count;
    }

    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
    EngineContext ctx_;
    std::unique_ptr<CAutoCruiseManager> manager_;
};

TEST_F(AutoCruiseCrawl, RunStoresEachPageOnceAndKeepsEarlierRuns)
{
    // The user browses in mode 2; the crawl window crawls in mode 0.
    ctx_.default_window_mode = 2;
    Seen first = run({"index.html"}, 5000, true);
    // An empty set would fail too, so this also proves that the timer saw at least one engine
    // window.
    EXPECT_EQ(std::set<int32_t>{0}, first.modes);
    EXPECT_EQ(1, first.code);
    EXPECT_EQ("Auto-Cruise finished", first.caption.toStdString());
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(first.cancel);
    EXPECT_EQ(AC_RUN_NONE, manager_->runStatus);
    // Offline before, offline after.
    EXPECT_TRUE(AutoCruise_EngineOffline(&ctx_));

    // Pages of depth 0 to 2, none of the failed ones or of the private folder.
    std::string psv = dir_.filePath("psv").toStdString() + "/http/127.0.0.1/";
    std::vector<QString> files = archives();
    std::vector<std::string> names;
    for (const QString &f : files)
        names.push_back(f.toStdString().substr(psv.size()));
    EXPECT_EQ((std::vector<std::string>{"a.html.mht", "b.html.mht", "c.html.mht", "index.html.mht"}), names);
    EXPECT_EQ((int)files.size(), first.stored);

    // The server saw each URL once; robots.txt kept the private page away.
    std::map<std::string, int> log = server_log();
    // a.html is linked from index.html and b.html, and index.html from a.html, so a crawl that
    // forgot what it had fetched would give a count above 1.
    for (const auto &[path, n] : log)
        EXPECT_EQ(1, n) << path;
    EXPECT_EQ(1, log.count("/robots.txt"));
    EXPECT_EQ(0, log.count("/private/p.html"));
    EXPECT_EQ(0, log.count("/d.html"));

    // Each archive lists with qvsaved and parses with Python's email.
    for (const QString &f : files) {
        int status = -1;
        std::string listed = CommandOutput(TestPaths_Tools() + "/qvsaved list '" + f.toStdString() + "'", &status);
        EXPECT_EQ(0, status) << f.toStdString();
        EXPECT_NE(std::string::npos, listed.find("text/html")) << listed;
        // Every part names its address; the home page holds its picture too.
        std::string parts = CommandOutput(
            "/usr/bin/python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
            "l=[p.get('Content-Location','') for p in m.walk() if not p.is_multipart()]; "
            "print(len(l), all(x.startswith('http://127.0.0.1:') for x in l))\" '" +
                f.toStdString() + "'",
            &status);
        EXPECT_EQ(0, status);
        // index.html has two parts, the HTML and dot.gif; the other pages have no picture and so
        // one part. The multipart container itself is left out of the count.
        EXPECT_EQ(f.endsWith("/index.html.mht") ? "2 True\n" : "1 True\n", parts) << f.toStdString();
    }
    int status = -1;
    std::string index = CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/index_read.py '" +
                                          dir_.filePath("psv/re3psc.dat").toStdString() + "'",
                                      &status);
    EXPECT_EQ(0, status) << index;
    for (const std::string &n : names)
        EXPECT_NE(std::string::npos, index.find("file http/127.0.0.1/" + n)) << index;

    // A second run of another start page, online before: the index keeps both.
    Seen second = run({"other.html"}, 5000, false);
    // other.html and e.html. The count is for this run alone; with the four pages of the first run
    // it would be 6.
    EXPECT_EQ(2, second.stored);
    EXPECT_FALSE(AutoCruise_EngineOffline(&ctx_));
    index = CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/index_read.py '" +
                              dir_.filePath("psv/re3psc.dat").toStdString() + "'",
                          &status);
    EXPECT_EQ(0, status);
    for (const char *n : {"index.html.mht", "a.html.mht", "other.html.mht", "e.html.mht"})
        EXPECT_NE(std::string::npos, index.find(std::string("file http/127.0.0.1/") + n)) << n << "\n" << index;
}

TEST_F(AutoCruiseCrawl, TooLittleFreeSpaceStopsAtTheFirstPage)
{
    manager_->Entries().clear();
    manager_->AddOrUpdateEntry("a", url("a.html"), 1, 0, 1, 0);
    manager_->reserveKB = 512;
    auto crawl = AutoCruise_EngineCrawl(&ctx_, [](int ms) { NetHost_WaitNotify(ms); });
    manager_->enqueuedCount = crawl->Enqueue(manager_->Entries());
    // Nobody presses a button here, so exec() has to return by itself when the run stops.
    manager_->unattended = 1;
    // The callback reports 512 * 1024 = 524288 bytes free, exactly the 512 KB reserve, so nothing
    // is left for a page and equality must already stop the run. The dialog is given a raw pointer
    // to the crawl; crawl is declared earlier and so outlives it.
    CAutoCruiseRunDialog dialog(manager_.get(), crawl.get(), 30000, [](const QString &) { return (int64_t)512 * 1024; });
    // 2 is neither QDialog::Accepted (1) nor QDialog::Rejected (0), so a stop for lack of space
    // can be told from those two results.
    EXPECT_EQ(2, dialog.exec());
    EXPECT_EQ(AC_STATE_STOPPED, dialog.State());
    EXPECT_EQ(AC_RUN_STORE_FAILED, manager_->runStatus);
    EXPECT_TRUE(archives().empty());
    crawl->Stop();
}

} // namespace
