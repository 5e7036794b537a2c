// drawn_texts.cpp: reading the draw_text lines of a recording display's log.
#include "support/drawn_texts.h"

#include <cstdio>

#include "support/box_font.h"

// Turns draw_text log lines into DrawnText records by cutting each at its quotes: the font handle
// stands before the text, the numbers after it.
std::vector<DrawnText> DrawnTexts(const std::vector<std::string> &log)
{
    std::vector<DrawnText> out;
    for (const std::string &line : log) {
        if (line.rfind("draw_text ", 0) != 0)
            continue;
        size_t open = line.find('"'), close = line.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        DrawnText d{};
        d.text = line.substr(open + 1, close - open - 1);
        // The prefix is 10 characters long, so with the opening quote at 15 the hex font is the 4
        // characters at 10 to 13.
        unsigned long font = std::stoul(line.substr(10, open - 11), nullptr, 16);
        d.size = BoxFont_Size((DisplayFont)(uintptr_t)font);
        int length, charset;
        unsigned gc;
        std::sscanf(line.c_str() + close + 1, "%d %d %x %d %d %d %d %u", &length, &charset, &gc, &d.x, &d.y, &d.width,
                    &d.height, &d.colour);
        out.push_back(d);
    }
    return out;
}
