// chromium_layout.h: Chromium's time to lay out a generated page, as the
// baseline for the page benchmarks.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "chromium_command.h"

// Gives each iteration Chromium's milliseconds from navigation start to a
// forced layout at the page's end, as a script added to the page writes
// them into its title. The page and the profile go into `folder`; the run
// is skipped when Chromium, the folder or the time is missing.
inline void ChromiumLayoutTime(benchmark::State &state, bool ready, const std::string &folder, std::string page)
{
    if (access("/usr/bin/chromium", X_OK) != 0 || !ready) {
        state.SkipWithError("no chromium");
        return;
    }
    page.insert(page.rfind("</body>"), "<script>document.body.offsetHeight;"
                                       "document.title='ms='+performance.now().toFixed(1)+';'</script>");
    std::string path = folder + "/chromium.html";
    std::ofstream(path) << page;
    double ms = ChromiumTitleMs(folder + "/profile", path, "ms=");
    if (ms <= 0) {
        state.SkipWithError("chromium gave no time");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(ms / 1000);
}
