// drawn_texts.h: the draw_text calls of a recording display's log (the
// raster test display logs through it), with their boxes, font sizes and
// colours, for tests that compare what was drawn with where layout says
// the text lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DrawnText {
    std::string text;                 // as the log escapes it
    int32_t x, y, width, height, size;   // size: the box font's size
    uint32_t colour = 0;
};

// The draw_text lines of the log in order.
std::vector<DrawnText> DrawnTexts(const std::vector<std::string> &log);
