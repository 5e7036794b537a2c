// generated_page.h: the 4 MB page the markup benchmarks read: items of
// links, text with entities, scripts, comments, images and small tables.
#pragma once

#include <cstdio>
#include <string>

inline const std::string &GeneratedPage()
{
    static std::string page = [] {
        const char *pieces[] = {
            "<div class=\"item\" id=\"i%d\"><a href=\"/page?id=%d&amp;x=1\" title='Item %d'>Item %d</a>\n",
            "<p>Some text with an &amp; entity, a &#8212; dash and caf&eacute; &copy; 2024.</p>\n",
            "<script type=\"text/javascript\">if (a < b && c) { x = '<p>'; }</script>\n",
            "<!-- a comment between the items -->\n<img src=\"a.png\" alt=\"\"><br/>\n",
            "<table><tr><td>cell</td><td>cell</td></tr></table></div>\n",
        };
        std::string s = "<!DOCTYPE html><html><head><title>Bench</title></head><body>\n";
        char line[256];
        for (int i = 0; s.size() < (4u << 20); i++) {
            std::snprintf(line, sizeof line, pieces[i % 5], i, i, i, i);
            s += line;
        }
        return s + "</body></html>\n";
    }();
    return page;
}
