// auto_cruise_bench.cpp: one auto-cruise run over a site of 200 local
// pages (Python's http.server on loopback, tests/tools/auto_cruise_site.py),
// unattended, on the engine of the test host: pages stored per second and
// the process's peak memory; beside it `wget --mirror` of the same site
// in the same run (its pages per second).
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "engine/core/engine_context.h"
#include "shell/features/auto_cruise_run.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// A generated tree of small HTML pages goes into a temporary folder, and one Python child process
// serves it to both crawlers in turn, first the engine and then wget. Each iteration starts the
// test host, the network and the engine context in that order and tears them down in reverse, with
// the crawl's objects living only in between. Times and page counts add up over the iterations and
// become counters after the loop.
const int kPages = 200;

// Page i links to pages 2i+1 and 2i+2 (a binary tree, depth 7) and back home.
void write_site(const QString &root)
{
    for (int i = 0; i < kPages; i++) {
        QFile f(QString("%1/p%2.html").arg(root).arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return;
        QByteArray text = "<html><head><title>page " + QByteArray::number(i) + "</title></head><body><p>" +
                          QByteArray(400, 'x') + " <a href=\"p0.html\">home</a>";
        // Page 99 gets a link to 199 but not to 200, so pages from 100 up link only to home.
        for (int child : {2 * i + 1, 2 * i + 2})
            if (child < kPages)
                text += " <a href=\"p" + QByteArray::number(child) + ".html\">" + QByteArray::number(child) + "</a>";
        f.write(text + "</body></html>");
    }
}

int count_files(const QString &root, const char *pattern)
{
    int n = 0;
    QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n++;
    }
    return n;
}

void BM_AutoCruiseRun(benchmark::State &state)
{
    int argc = 1;
    char name[] = "auto_cruise_bench";
    char *argv[] = {name, nullptr};
    // Must come before the QApplication, which picks its platform plugin while it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("site"));
    write_site(dir.filePath("site"));
    QProcess server;
    server.start("/usr/bin/python3", {QString::fromStdString(TestPaths_Source() + "/tests/tools/auto_cruise_site.py"),
                                      dir.filePath("site"), dir.filePath("server.log")});
    // Blocks until the server has printed something, since its first line carries the port that
    // the start address needs.
    if (!server.waitForReadyRead(30000)) {
        state.SkipWithError("the site did not start");
        return;
    }
    int port = server.readLine().trimmed().toInt();
    QString start = QString("http://127.0.0.1:%1/p0.html").arg(port);
    double pages = 0, seconds = 0, wget_seconds = 0, wget_pages = 0;
    for (auto _ : state) {
        TestHostOptions options;
        options.main_block = 64 << 20;
        TestHost_Start(options);
        NetHost_Start();
        EngineContext ctx;
        EngineContext_Init(&ctx);
        QString folder = dir.filePath("psv");
        QDir(folder).removeRecursively();
        {
            // The inner scope destroys the dialog, then the crawl, then the manager while the
            // context is still up; the dialog holds pointers to the other two.
            CAutoCruiseManager manager(dir.filePath("list/re3am.adm"));
            manager.storageFolder = folder;
            manager.AddOrUpdateEntry("site", start, 10, 0, 1, 0);
            manager.unattended = 1;
            auto crawl = AutoCruise_EngineCrawl(&ctx, [](int ms) { NetHost_WaitNotify(ms); });
            manager.enqueuedCount = crawl->Enqueue(manager.Entries());
            CAutoCruiseRunDialog dialog(&manager, crawl.get(), 30000, AutoCruise_FreeSpace);
            QElapsedTimer timer;
            timer.start();
            dialog.exec();
            seconds += timer.elapsed() / 1000.0;
            pages += dialog.PagesStored();
            crawl->Stop();
            manager.Entries().clear();
        }
        EngineContext_Term(&ctx);
        NetHost_Stop();
        TestHost_Stop();

        QString mirror = dir.filePath("mirror");
        // Mirroring compares time stamps, so files left by an earlier iteration could be skipped
        // by wget and still be counted.
        QDir(mirror).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        // This timing includes wget's own start-up, while the engine's start-up lies outside the
        // crawl's timer.
        CommandOutput("wget --quiet --mirror --no-parent -P '" + mirror.toStdString() + "' '" + start.toStdString() + "'");
        wget_seconds += timer.elapsed() / 1000.0;
        wget_pages += count_files(mirror, "*.html");
    }
    struct rusage usage;
    // RUSAGE_SELF leaves out the server and wget, which are child processes; ru_maxrss is in
    // kilobytes on Linux, so 204800 is shown as 200.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["pages"] = benchmark::Counter(pages / state.iterations());
    state.counters["pages_per_s"] = benchmark::Counter(seconds > 0 ? pages / seconds : 0);
    state.counters["peak_rss_mb"] = benchmark::Counter(usage.ru_maxrss / 1024.0);
    state.counters["wget_pages_per_s"] = benchmark::Counter(wget_seconds > 0 ? wget_pages / wget_seconds : 0);
    // Gives the server end of file on its standard input, then allows it ten seconds to exit.
    server.closeWriteChannel();
    server.waitForFinished(10000);
}
BENCHMARK(BM_AutoCruiseRun)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
