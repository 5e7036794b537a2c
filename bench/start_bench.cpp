// start_bench.cpp: the browser program's start on a virtual X screen
// (480 x 640, 96 DPI), beside headless Chromium, and its idle CPU share.
//
//   BM_BrowserStartToFirstPaint   QVBrowser with a local start page, from
//                                 the fork to the first paint after the
//                                 load end (QV_TRACE_FIRST_PAINT trace line)
//   BM_ChromiumScreenshot         headless Chromium's --screenshot of the
//                                 same file, start to exit, fresh profile
//   BM_BrowserIdleCpu             the CPU share of the idle browser over 10 s
//                                 with the focus in the address box, then in
//                                 the page (utime + stime of /proc/PID/stat);
//                                 a spinning loop would show 1.0
//
// Build with -DCMAKE_BUILD_TYPE=Release for figures.
#include <unistd.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "port/registry.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/xvfb_session.h"

#include "chromium_command.h"

namespace {

int64_t MonotonicNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// utime + stime of a process, in clock ticks (-1 when it is gone).
long long CpuTicks(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
    for (int n = 3; n <= 15 && fields >> field; n++) {
        if (n == 14)
            utime = std::stoll(field);
        if (n == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

// A session with the page written and the browser's store pointing at it.
struct StartSession {
    XvfbSession x;
    std::string home, page;

    bool start()
    {
        if (!Xvfb_Available() || !Xvfb_Start(&x, 480, 640, 96))
            return false;
        home = x.folder + "/home";
        page = x.folder + "/page.html";
        std::string body;
        for (int i = 0; i < 20; i++)
            body += "<p style=\"margin:4px 30px\">A paragraph of the local start page, number " + std::to_string(i) +
                    ".</p>\n";
        std::ofstream(page) << Xvfb_MarkedPage(body);
        Registry_Close();
        setenv("QV_HOME", home.c_str(), 1);
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key) != ERROR_SUCCESS)
            return false;
        RegSetString(key, "StartPageURL", QString::fromStdString("file://" + page));
        RegCloseKey(key);
        Registry_Close();
        return true;
    }
    void stop() { Xvfb_Stop(&x); }

    // Starts the browser: its pid and the fork time, or -1.
    pid_t launch(int64_t *started)
    {
        std::remove((x.folder + "/QVBrowser.log").c_str());
        *started = MonotonicNs();
        return Xvfb_Spawn(&x, {QV_PROGRAM_DIR "/QVBrowser"}, {"QV_HOME=" + home, "QV_TRACE_FIRST_PAINT=1"});
    }
    // The first-paint stamp of the trace line, or 0 when it did not come.
    int64_t first_paint(int timeout_ms)
    {
        int64_t stamp = 0;
        Xvfb_Poll(timeout_ms, [&] {
            std::string log = ReadFile(x.folder + "/QVBrowser.log");
            size_t at = log.find("qv-trace first-paint ");
            if (at == std::string::npos)
                return false;
            stamp = std::stoll(log.substr(at + 21));
            return true;
        });
        return stamp;
    }
    void quit(pid_t pid)
    {
        std::string window = Xvfb_WindowOf(&x, pid);
        if (!window.empty())
            Xvfb_CloseWindow(&x, window);
        Xvfb_WaitExit(&x, pid, 30000);
    }
};

void BM_BrowserStartToFirstPaint(benchmark::State &state)
{
    StartSession s;
    if (!s.start()) {
        state.SkipWithError("no Xvfb or no registry");
        return;
    }
    for (auto _ : state) {
        int64_t started = 0;
        pid_t pid = s.launch(&started);
        int64_t painted = s.first_paint(60000);
        if (!painted) {
            state.SkipWithError("no first-paint trace line");
            break;
        }
        state.SetIterationTime((double)(painted - started) / 1e9);
        s.quit(pid);
    }
    s.stop();
}
BENCHMARK(BM_BrowserStartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ChromiumScreenshot(benchmark::State &state)
{
    StartSession s;
    if (access("/usr/bin/chromium", X_OK) != 0 || !s.start()) {
        state.SkipWithError("no chromium or no Xvfb");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        std::string profile = s.x.folder + "/chromium" + std::to_string(run++);
        int64_t started = MonotonicNs();
        CommandOutput(ChromiumHeadless(ShellQuote(profile)) + " --window-size=480,640 --screenshot=" +
                      ShellQuote(s.x.folder + "/chromium.png") + " " + ShellQuote("file://" + s.page) +
                      " >/dev/null 2>&1");
        state.SetIterationTime((double)(MonotonicNs() - started) / 1e9);
    }
    s.stop();
}
BENCHMARK(BM_ChromiumScreenshot)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BrowserIdleCpu(benchmark::State &state)
{
    StartSession s;
    if (!s.start()) {
        state.SkipWithError("no Xvfb or no registry");
        return;
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    auto share_over_10s = [&](pid_t pid) {
        long long before = CpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long long after = CpuTicks(pid);
        return before < 0 || after < 0 ? -1.0 : (double)(after - before) / (10.0 * (double)ticks_per_second);
    };
    for (auto _ : state) {
        int64_t started = 0;
        pid_t pid = s.launch(&started);
        std::string window;
        if (!s.first_paint(60000) || (window = Xvfb_WindowOf(&s.x, pid)).empty()) {
            state.SkipWithError("the browser did not show its page");
            break;
        }
        // The address box, then the page below the bars.
        Xvfb_Run(&s.x, "xdotool mousemove --window " + window + " 100 12 click 1");
        state.counters["address_box_cpu"] = share_over_10s(pid);
        Xvfb_Run(&s.x, "xdotool mousemove --window " + window + " 240 300 click 1");
        state.counters["page_cpu"] = share_over_10s(pid);
        s.quit(pid);
    }
    s.stop();
}
BENCHMARK(BM_BrowserIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
