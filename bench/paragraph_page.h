// paragraph_page.h: the generated 3 MB page of the box-building and
// rendering benchmarks: 20,000 paragraphs with a link and bold words, a
// small table after every 50th (400 tables), or without the tables; and
// the same page in a file.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

inline std::string MakeParagraphPage(bool tables)
{
    std::string s = "<!DOCTYPE html><html><head><title>Boxes</title></head><body>\n";
    char line[512];
    for (int i = 0; i < 20000; i++) {
        std::snprintf(line, sizeof line,
                      "<p>Paragraph %d with <a href=\"/p?id=%d\">a link to page %d</a> and <b>bold words</b> "
                      "between plain text that runs on for a while, %d.</p>\n",
                      i, i, i, i);
        s += line;
        if (tables && i % 50 == 49) {
            std::snprintf(line, sizeof line,
                          "<table><tr><td>cell %d</td><td>two</td></tr><tr><td>three</td><td>four</td></tr>"
                          "</table>\n",
                          i);
            s += line;
        }
    }
    return s + "</body></html>\n";
}

inline const std::string &ParagraphPage()
{
    static std::string page = MakeParagraphPage(true);
    return page;
}

// The page written once to a file of that name in /tmp; its path.
inline std::string ParagraphPagePath(const char *name, bool tables = true)
{
    std::string p = std::string("/tmp/") + name;
    std::ofstream(p, std::ios::binary) << (tables ? ParagraphPage() : MakeParagraphPage(false));
    return p;
}
