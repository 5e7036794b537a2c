// chromium_command.h: the start of the command line that runs Debian's
// headless Chromium as a baseline, with its own fresh profile folder and no
// background traffic.
#pragma once

#include <string>

inline std::string ChromiumHeadless(const std::string &profile)
{
    return "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking"
           " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
           profile;
}
