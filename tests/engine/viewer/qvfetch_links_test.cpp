// qvfetch --boxes on a page of links: each link's line carries its state,
// its shortcut key and its tab index, read from the link's focus item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// The dump's lines that name an <a> element, in document order.
std::vector<std::string> link_lines(const std::string &dump)
{
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.find(" <a>") != std::string::npos)
            lines.push_back(line.substr(line.find(" <a>")));
    return lines;
}

TEST(QvfetchLinksTest, BoxesShowEachLinksStateShortcutKeyAndTabIndex)
{
    char folder[] = "/tmp/qvfetch-links-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    struct Case { const char *markup; const char *note; } cases[] = {
        {"<a href=\"x.html\" accesskey=\"k\" tabindex=\"3\">a</a>", " link unvisited key 'k' tabindex 3"},
        {"<a href=\"y.html\" tabindex=\"-1\">b</a>", " link unvisited tabindex -1"},
        {"<a href=\"z.html\">c</a>", " link unvisited"},
        {"<a name=\"n\">d</a>", ""},   // not a link: no item, no note
    };
    std::string page = "<html><body><p>";
    for (const Case &c : cases)
        page += std::string(c.markup) + " ";
    page += "</p></body></html>";
    std::string file = std::string(folder) + "/links.html";
    std::ofstream(file) << page;
    int status = -1;
    std::string dump =
        CommandOutput(TestPaths_Tools() + "/qvfetch --boxes --timeout 60 file://" + file + " 2>&1", &status);
    EXPECT_EQ(0, status) << dump;
    std::vector<std::string> lines = link_lines(dump);
    ASSERT_EQ(std::size(cases), lines.size()) << dump;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        size_t at = line.find(" link ");
        std::string note = at == std::string::npos ? "" : line.substr(at);
        EXPECT_EQ(cases[i].note, note) << cases[i].markup << "\n" << dump;
    }
    std::remove(file.c_str());
    rmdir(folder);
}

}  // namespace
