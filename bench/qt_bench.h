// qt_bench.h: what the benchmarks through the Qt shell share: Qt's
// application on the offscreen platform, a bench record started once
// beside an nginx server, and curl fetching the same URLs as a baseline.
#pragma once

#include <QApplication>

#include <cstdlib>
#include <string>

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

// curl fetches the URLs (quoted, with their own -o options) to nowhere.
inline void QtBench_Curl(const std::string &urls)
{
    std::string command = "curl -s -o /dev/null " + urls;
    if (std::system(command.c_str()) != 0)
        std::abort();
}
