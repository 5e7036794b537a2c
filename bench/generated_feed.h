// generated_feed.h: the 10 MB namespaced document the XML benchmarks read:
// feed-like entries in three namespaces with attributes, references, CDATA
// and comments, also written to a file for the outside tools.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

inline const std::string &GeneratedFeed()
{
    static std::string doc;
    if (!doc.empty())
        return doc;
    doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
          "      xmlns:x=\"http://www.w3.org/1999/xhtml\">\n";
    for (int i = 0; doc.size() < 10 * 1000 * 1000; i++) {
        std::string n = std::to_string(i);
        doc += "  <entry id=\"e" + n + "\" dc:lang=\"en\">\n"
               "    <title type=\"text\">Entry " + n + " &amp; friends &#x263A;</title>\n"
               "    <link rel=\"alternate\" href=\"http://example.com/entries/" + n + "?a=1&amp;b=2\"/>\n"
               "    <dc:creator>Writer " + n + "</dc:creator>\n"
               "    <!-- entry " + n + " -->\n"
               "    <content type=\"xhtml\"><x:div><x:p>Some <x:b>bold</x:b> text, and some more text to read "
               "through in entry " + n + ".</x:p><![CDATA[<raw> & text]]></x:div></content>\n"
               "  </entry>\n";
    }
    doc += "</feed>\n";
    return doc;
}

// The document in a file under /tmp, removed at exit.
inline const std::string &GeneratedFeedFile()
{
    static struct File {
        std::string path;
        File() : path("/tmp/qv_feed_bench_" + std::to_string(getpid()) + ".xml")
        {
            std::ofstream(path, std::ios::binary) << GeneratedFeed();
        }
        ~File() { std::remove(path.c_str()); }
    } file;
    return file.path;
}
