// timed_command.h: benchmarks that run an outside command once under GNU
// time and report its seconds as this benchmark's manual time and its
// peak resident set as the counter peak_kb; among them a headless
// Chromium screenshot at 240 x 320, the baseline of the rendering benches.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "support/command_output.h"
#include "chromium_command.h"

// What a timed command's iteration time counts.
enum class CommandTime { Cpu, Wall };   // user + system seconds, or elapsed seconds

// Runs the command under GNU time; false (the benchmark skipped) when it
// failed or printed no figures.
inline bool TimedCommand(benchmark::State &state, const std::string &command, CommandTime kind)
{
    char figures[] = "/tmp/qv_bench_time_XXXXXX";
    int fd = mkstemp(figures);
    if (fd < 0) {
        state.SkipWithError("no file for the figures");
        return false;
    }
    close(fd);
    int status = -1;
    CommandOutput(std::string("/usr/bin/time -o ") + figures + " -f '%U %S %e %M' " + command + " >/dev/null 2>&1",
                  &status);
    double user = 0, system = 0, wall = 0;
    long peak_kb = 0;
    FILE *f = std::fopen(figures, "r");
    bool read = f && std::fscanf(f, "%lf %lf %lf %ld", &user, &system, &wall, &peak_kb) == 4;
    if (f)
        std::fclose(f);
    std::remove(figures);
    if (status != 0 || !read) {
        state.SkipWithError(("failed: " + command).c_str());
        return false;
    }
    const double seconds = kind == CommandTime::Cpu ? user + system : wall;
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.counters["peak_kb"] = (double)peak_kb;
    return true;
}

// A headless Chromium screenshot of the URL at 240 x 320 into the PNG
// file, with a fresh profile folder removed afterwards, timed as above.
inline bool TimedChromiumScreenshot(benchmark::State &state, const std::string &url, const std::string &png,
                                    CommandTime kind)
{
    if (access("/usr/bin/chromium", X_OK) != 0) {
        state.SkipWithError("no chromium");
        return false;
    }
    char profile[] = "/tmp/qv_bench_chromium_XXXXXX";
    if (!mkdtemp(profile)) {
        state.SkipWithError("no profile folder");
        return false;
    }
    bool ok = TimedCommand(state, ChromiumHeadless(profile) + " --window-size=240,320 --screenshot=" + png + " " + url,
                           kind);
    CommandOutput(std::string("rm -rf ") + profile);
    return ok;
}
