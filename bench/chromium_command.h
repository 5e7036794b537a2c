// chromium_command.h: the start of the command line that runs Debian's
// headless Chromium as a baseline, with its own fresh profile folder and no
// background traffic.
#pragma once

#include <cstdlib>
#include <string>

#include "support/command_output.h"

inline std::string ChromiumHeadless(const std::string &profile)
{
    return "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking"
           " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
           profile;
}

// Loads the page file in headless Chromium and reads the time its script
// put in the title as "ms=T": T, or 0 when there is none or the dumped
// page lacks `check` (the script's proof that it did its work).
inline double ChromiumTitleMs(const std::string &profile, const std::string &path, const std::string &check)
{
    std::string dom = CommandOutput(ChromiumHeadless(profile) + " --dump-dom file://" + path + " 2>/dev/null");
    size_t at = dom.find("ms=");
    double ms = at == std::string::npos ? 0 : std::atof(dom.c_str() + at + 3);
    return dom.find(check) == std::string::npos ? 0 : ms;
}
