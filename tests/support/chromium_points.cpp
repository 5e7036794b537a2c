// chromium_points.cpp: see chromium_points.h.
#include "support/chromium_points.h"

#include <sstream>
#include <vector>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/headless_chromium.h"

// Runs the page in headless Chromium and collects a point-to-name map from the dumped text. Lines
// without the marker, or without two numbers and a name after it, are skipped, and a repeated
// point keeps its last name. From "@P 10 20 box</pre>" comes (10, 20) with "box".
std::map<ChromiumPoint, std::string> Chromium_ElementsAtPoints(const std::string &url)
{
    std::map<ChromiumPoint, std::string> out;
    std::vector<std::string> lines =
        CommandLines(HeadlessChromium() + "--no-sandbox --disable-gpu --no-first-run "
                     "--window-size=240,320 --virtual-time-budget=5000 --dump-dom " +
                     ShellQuote(url) + " 2>/dev/null");
    for (const std::string &line : lines) {
        size_t at = line.find("@P ");
        if (at == std::string::npos)
            continue;
        std::istringstream in(line.substr(at + 3));
        ChromiumPoint p;
        std::string name;
        if (in >> p.x >> p.y >> name)
            out[p] = name.substr(0, name.find('<'));   // the last line runs into the closing tags
    }
    return out;
}
