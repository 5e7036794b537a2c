// qt_bench.h: what the benchmarks through the Qt shell share: Qt's
// application on the offscreen platform, a bench record started once
// beside an nginx server, and curl fetching the same URLs as a baseline.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/nginx.h"

// The program's bench record B (with an NginxServer `server` and a
// bool start()), made and started once after Qt's application; a record
// that does not start stops its server and ends the program.
template <class B>
B *QtBench_Started(const char *program)
{
    static std::string name = program;
    static int argc = 1;
    static char *argv[] = {name.data(), nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    static B b;
    static bool started = b.start();
    (void)app;
    if (!started) {
        Nginx_Stop(&b.server);
        std::abort();
    }
    return &b;
}

// curl fetches the server's paths to nowhere, once per iteration of state.
inline void QtBench_Curl(benchmark::State &state, NginxServer *server, const std::vector<std::string> &paths)
{
    std::string command = "curl -s";
    for (const std::string &path : paths)
        command += " -o /dev/null '" + Nginx_Url(server, path) + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            std::abort();
}
