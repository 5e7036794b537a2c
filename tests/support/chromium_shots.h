// chromium_shots.h: a picture drawn by this program against headless
// Chromium's screenshot of the same page, counted in differing pixels.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/shell_quote.h"

// Pixels that differ between two PNGs (ImageMagick's compare), -1 when
// compare could not tell.
inline long PngPixelsDiffering(const std::string &a, const std::string &b)
{
    int status = -1;
    std::string out = CommandOutput("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1", &status);
    return status == 0 || status == 1 ? std::strtol(out.c_str(), nullptr, 10) : -1;
}

// Headless Chromium's picture of `url` in a window whose content is
// `width` x `height`, written to the PNG `png`, as `chromium --headless
// --window-size=W,H --screenshot` takes it once the page has loaded and its
// fonts have arrived. One Chromium (tests/tools/chromium_shots.py) serves
// every call of the program with the same `switches` (more of Chromium's
// switches, each with a space before it), started at the first and ended
// when the program ends. False, with the reason in *why, when it could not
// take the picture.
bool ChromiumShot(const std::string &url, int width, int height, const std::string &png,
                  const std::string &switches, std::string *why);

// The document of `url` as `chromium --headless --virtual-time-budget=B
// --dump-dom URL` prints it (B is `budget_ms`), written to the file `text`,
// from the same Chromium as ChromiumShot's: the page loads in a browsing
// context of its own and runs for B milliseconds of virtual time after its
// load event. False, with the reason in *why, when Chromium dumped nothing
// (the page stalled it, or it ended). When `enough` is given it is asked
// every 50 ms while Chromium works, and once it holds the page is left
// unfinished (false, "given up"): a page whose effect the caller watches for (a request
// at its server) need not wait for the budget to end.
bool ChromiumDumpDom(const std::string &url, int budget_ms, const std::string &text, const std::string &switches,
                     std::string *why, const std::function<bool()> &enough = nullptr);

// The document ChromiumDumpDom dumps of `url`, as text; empty, with the
// reason in *why, when Chromium dumped nothing. A `budget_ms` of 0 dumps
// the page once its load event has fired, as `chromium --headless
// --dump-dom URL` without a budget does.
std::string ChromiumDom(const std::string &url, int budget_ms, const std::string &switches, std::string *why);
// The same document as lines without their line ends.
std::vector<std::string> ChromiumDomLines(const std::string &url, int budget_ms, const std::string &switches,
                                          std::string *why);

// Headless Chromium's picture of `url` in a window `width` x `height`
// (ChromiumShot, into `folder`) against the PNG `ours`: the pixels that
// differ at the last try, -1 when Chromium or compare could not tell.
// Chromium shoots again, up to three times in all, while the two differ:
// a picture taken as a late resource arrives may still lack it.
inline long ChromiumPixelsDiffering(const std::string &ours, const std::string &url, int width, int height,
                                    const std::string &folder, const std::string &switches = std::string())
{
    const std::string theirs = folder + "/chromium-" + std::to_string(width) + ".png";
    long differing = -1;
    for (int attempt = 0; attempt < 3 && differing != 0; attempt++) {
        std::remove(theirs.c_str());
        std::string why;
        if (!ChromiumShot(url, width, height, theirs, switches, &why)) {
            std::fprintf(stderr, "Chromium took no picture of %s: %s\n", url.c_str(), why.c_str());
            continue;
        }
        differing = PngPixelsDiffering(theirs, ours);
    }
    return differing;
}
