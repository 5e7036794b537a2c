// headless_chromium.h: the start of a shell command that runs headless
// Chromium as an oracle with a profile folder of its own.
#pragma once

#include <string>

// The profile, Chromium's own temporary files and what it keeps beside the
// profile (crash report settings, the dconf cache) live in a fresh folder
// made for this one run and removed when the shell that runs the command
// ends, so no run reads or writes the user's folders and none leaves
// folders behind. The caller appends the switches, the page and any
// redirections; the command must run through a shell (popen, sh -c) and
// must not be `exec`ed, or the folder outlives it. A profile of its own
// would show an information bar over the page: the bar is turned off, so
// the page has the whole window as with the default profile. The folder is
// right under /tmp: Chromium's sockets in it need a short path.
inline std::string HeadlessChromium()
{
    return "qvchrome=$(mktemp -d /tmp/qvchromium-XXXXXX) && "
           "trap 'rm -rf \"$qvchrome\"' EXIT && trap 'exit 143' HUP INT TERM && "
           "TMPDIR=\"$qvchrome\" XDG_CONFIG_HOME=\"$qvchrome\" XDG_CACHE_HOME=\"$qvchrome\" "
           "timeout 120 chromium --headless --user-data-dir=\"$qvchrome/profile\" --disable-infobars ";
}

// For a run that names its own profile folder: the environment that keeps
// what Chromium writes beside a profile (crash report settings, the dconf
// cache) in `folder` too, to put before the command.
inline std::string ChromiumFolders(const std::string &folder)
{
    std::string quoted = "'";
    for (char c : folder)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return "XDG_CONFIG_HOME=" + quoted + " XDG_CACHE_HOME=" + quoted + " ";
}
