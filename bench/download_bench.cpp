// download_bench.cpp: a 100 MiB file from nginx on loopback saved through
// the main frame's save-as and download dialogs (the link's load handed
// over as external content, the download dialog's job writing 8 KB per
// timer step), beside curl -o of the same file in the same run. Each
// reports its time and its peak resident memory (the program's own high
// water mark, reset before each iteration; curl's from /usr/bin/time).
//
//   BM_DialogDownload100MiB / BM_CurlDownload100MiB
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "resources/resources.h"
#include "shell/app/browser_pref_host.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/document_ops.h"
#include "shell/app/main_frame.h"
#include "shell/features/downloads.h"
#include "shell/features/file_utils.h"
#include "shell/features/save_as.h"
#include "shell/host/browser_host.h"
#include "qt_bench.h"
#include "support/nginx.h"

namespace {

const long kSize = 100L << 20;

// The process's peak resident set in KiB (VmHWM); ResetPeak starts it again.
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}
void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

struct Bench {
    NginxServer server;
    QTemporaryDir home;
    std::unique_ptr<CQuorvel3App> app;
    CMainFrame *frame = nullptr;
    std::unique_ptr<CFeatureDownloadDialogs> dialogs;
    QTimer driver;
    int saved = 0, other = 0;

    bool start()
    {
        if (!home.isValid() || !Nginx_Start(&server))
            return false;
        setenv("QV_HOME", home.path().toLocal8Bit().constData(), 1);
        if (std::system(("head -c " + std::to_string(kSize) + " /dev/urandom > '" + server.root + "/big.bin'").c_str()) !=
            0)
            return false;
        AppServices s;
        s.screen.width = 480, s.screen.height = 640;
        s.frame.message_box = [this](QWidget *, const QString &text, const QString &, int) {
            if (text == Resources_String(IDS_FILE_SAVED))
                saved++;
            else
                other++;
            return (int)KIT_IDOK;
        };
        s.make_host = [](CBrowserPref *pref) -> std::unique_ptr<CBrowserHostBase> {
            return std::make_unique<CBrowserHost>(Pref_HostPrefs(pref));
        };
        app = std::make_unique<CQuorvel3App>(s);
        if (!app->InitInstance(QString()))
            return false;
        frame = app->MainFrame();
        dialogs = std::make_unique<CFeatureDownloadDialogs>(frame);
        static_cast<CMainFrameDocuments *>(frame->Documents())->SetDialogs(dialogs.get());
        // Every save-as dialog is confirmed in the documents folder.
        QObject::connect(&driver, &QTimer::timeout, [] {
            if (auto *d = dynamic_cast<CSaveAsDialog *>(QApplication::activeModalWidget()))
                d->accept();
        });
        driver.start(5);
        return frame->GetActiveTab() != nullptr;
    }

    ~Bench()
    {
        if (app)
            app->ExitInstance();
        (void)app.release();
        Nginx_Stop(&server);
    }

    void download()
    {
        QString target = GetMyDocumentsFolder() + QStringLiteral("/big.bin");
        int before = saved + other;
        OpenUrlInActiveTab(frame->Documents(), QString::fromStdString(Nginx_Url(&server, "/big.bin")));
        QEventLoop loop;
        while (saved + other == before)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        if (QFile(target).size() != kSize)
            std::abort();
        QFile::remove(target);
    }
};

Bench *bench() { return QtBench_Started<Bench>("download_bench"); }

void BM_DialogDownload100MiB(benchmark::State &state)
{
    Bench *b = bench();
    long peak = 0, base = 0;
    for (auto _ : state) {
        ResetPeak();
        base = std::max(base, PeakKiB());
        b->download();
        peak = std::max(peak, PeakKiB());
    }
    // The resident set before the download (the program, the engine's heap)
    // and its peak during it.
    state.counters["base_KiB"] = (double)base;
    state.counters["peak_KiB"] = (double)peak;
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_DialogDownload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDownload100MiB(benchmark::State &state)
{
    Bench *b = bench();
    std::string out = b->home.path().toStdString() + "/curl.bin", rss = b->home.path().toStdString() + "/curl.rss";
    std::string command = "/usr/bin/time -f %M -o '" + rss + "' curl -s -o '" + out + "' '" +
                          Nginx_Url(&b->server, "/big.bin") + "'";
    long peak = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            std::abort();
        std::ifstream in(rss);
        long kib = 0;
        in >> kib;
        peak = std::max(peak, kib);
    }
    std::remove(out.c_str());
    state.counters["peak_KiB"] = (double)peak;
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CurlDownload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
