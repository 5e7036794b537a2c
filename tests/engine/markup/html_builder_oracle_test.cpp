// The HTML builder's trees beside outside parsers, through qvparse and
// tests/tools/html_oracle.py (Debian's Python): html5lib over pages where
// the two algorithms agree, libxml2's HTML parser (lxml.html) over
// mis-nested pages with every difference listed and explained.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>

#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

std::string run(const std::string &command) { return CommandOutput(command); }

std::string data(const std::string &name) { return TestPaths_Data() + "/html_builder/" + name; }
std::string oracle() { return "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/html_oracle.py"; }

// qvparse's tree of the file, normalised like the oracle's.
std::string ours(const std::string &file)
{
    return run(TestPaths_Tools() + "/qvparse " + file + " | " + oracle() + " normalise");
}

TEST(HtmlOracleTest, WellNestedPagesGiveHtml5libsTree)
{
    for (const char *name : {"agree/article.html", "agree/table.html", "agree/forms.html"}) {
        std::string mine = ours(data(name));
        ASSERT_NE(std::string::npos, mine.find("| <html>")) << name;
        EXPECT_EQ(run(oracle() + " html5lib " + data(name)), mine) << name;
    }
}

// Each line the two trees do not share, as diff prints it (ours "<", libxml2's ">").
std::string differences(const std::string &name)
{
    std::string stem = testing::TempDir() + "html_oracle_" + std::to_string(getpid());
    std::string a = stem + "_ours.txt", b = stem + "_lxml.txt";
    std::ofstream(a) << ours(data(name));
    std::ofstream(b) << run(oracle() + " lxml " + data(name));
    std::string out = run("diff " + a + " " + b + " | grep '^[<>]'");
    std::remove(a.c_str());
    std::remove(b.c_str());
    return out;
}

TEST(HtmlOracleTest, MisnestedPagesBesideLibxml2)
{
    // Every page: the engine always makes head (libxml2 makes none for a
    // page without head content).
    const std::string head = "< |   <head>\n";
    struct Case {
        const char *file;
        const char *differences;   // besides head
        const char *rule;
    } cases[] = {
        {"misnested/p_table.html",
         "< |       <tbody>\n< |         <tr>\n< |           <td>\n< |             \"cell\"\n"
         "> |       <tr>\n> |         <td>\n> |           \"cell\"\n",
         "a row directly in a table implies tbody; the p closes before the table in standards mode in both"},
        {"misnested/open_li.html", "", "an li start tag closes the open li in both"},
        {"misnested/dd_dt.html", "", "dd and dt close an open dd or dt in both"},
        {"misnested/p_in_p.html", "", "p and div close an open p in both"},
        {"misnested/stray_cells.html",
         "< |       <tbody>\n< |         <tr>\n< |           <_x_td>\n< |             \"loose text\"\n"
         "< |           <td>\n< |             \"cell\"\n"
         "> |       <tr>\n> |         \"loose text\"\n> |         <td>\n> |           \"cell\"\n",
         "text in a row outside a cell goes into an implied _x_td; a row implies tbody"},
        {"misnested/cell_outside.html", "< |     \"lonely cell\"\n> |     <td>\n> |       \"lonely cell\"\n",
         "a td start tag outside a table is ignored and its text stays in the body"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(head + c.differences, differences(c.file)) << c.file << ": " << c.rule;
}

}  // namespace
