// chromium_shots.h: a picture drawn by this program against headless
// Chromium's screenshot of the same page, counted in differing pixels.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/command_output.h"
#include "support/headless_chromium.h"
#include "support/shell_quote.h"

// Pixels that differ between two PNGs (ImageMagick's compare), -1 when
// compare could not tell.
inline long PngPixelsDiffering(const std::string &a, const std::string &b)
{
    int status = -1;
    std::string out = CommandOutput("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1", &status);
    return status == 0 || status == 1 ? std::strtol(out.c_str(), nullptr, 10) : -1;
}

// Headless Chromium's picture of `url` in a window `width` x `height`
// against the PNG `ours`: Chromium shoots up to three times, until the two
// agree (it may shoot before a web font has arrived), each time with a
// fresh profile in `folder`; the pixels that differ at the last try.
// `switches` are more of Chromium's switches, each with a space before it.
inline long ChromiumPixelsDiffering(const std::string &ours, const std::string &url, int width, int height,
                                    const std::string &folder, const std::string &switches = std::string())
{
    const std::string size = std::to_string(width);
    long differing = -1;
    for (int attempt = 0; attempt < 3 && differing != 0; attempt++) {
        const std::string profile = folder + "/profile-" + size + "-" + std::to_string(attempt);
        const std::string theirs = folder + "/chromium-" + size + ".png";
        std::remove(theirs.c_str());
        CommandOutput(ChromiumFolders(profile) +
                      "/usr/bin/chromium --headless --no-sandbox --disable-gpu" + switches +
                      " --disable-background-networking --disable-component-update --disable-sync --no-first-run"
                      " --user-data-dir=" + ShellQuote(profile) + " --window-size=" + size + "," +
                      std::to_string(height) + " --screenshot=" + ShellQuote(theirs) + " " + ShellQuote(url) +
                      " 2>&1");
        differing = PngPixelsDiffering(theirs, ours);
    }
    return differing;
}
