// chromium_points.h: headless Chromium as the oracle of hit testing. A
// page's own script writes "@P X Y NAME" lines into the page (the
// element at each point of a grid, by id, else tag name); Chromium runs
// it in a 240 by 320 window and dumps the page.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct ChromiumPoint {
    int32_t x, y;
    bool operator<(const ChromiumPoint &o) const { return x != o.x ? x < o.x : y < o.y; }
};

// The names the page wrote at each point; empty when Chromium wrote none.
std::map<ChromiumPoint, std::string> Chromium_ElementsAtPoints(const std::string &url);
