// outside_time.h: benchmarks that time an outside tool (Pillow, lxml, ...)
// in its own process and report its seconds as this benchmark's manual time.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "support/command_output.h"

// Runs the command, which prints the seconds of one run, and makes them each
// iteration's time; false (the benchmark skipped) when it printed none.
inline bool UseOutsideSeconds(benchmark::State &state, const std::string &command, const char *who)
{
    double seconds = CommandSeconds(command);
    if (seconds <= 0) {
        state.SkipWithError((std::string(who) + " did not answer").c_str());
        return false;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    return true;
}
