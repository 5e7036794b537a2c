// The HTML builder's trees beside outside parsers, through qvparse and
// tests/tools/html_oracle.py (Debian's Python): html5lib over pages where
// the two algorithms agree and, with namespaces, over SVG and MathML in
// HTML; libxml2's HTML parser (lxml.html) over mis-nested pages with every
// difference listed and explained; and XHTML served as such beside the
// engine's own XML builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

std::string run(const std::string &command) { return CommandOutput(command); }

std::string data(const std::string &name) { return TestPaths_Data() + "/html_builder/" + name; }
// html_oracle.py's answer to ARGS, with INPUT on its standard input.
std::string oracle(const std::vector<std::string> &args, const std::string &input = "")
{
    return PythonOutput(PythonTool("html_oracle.py"), args, input);
}

// qvparse's tree of the file (with the type option, if any), normalised
// like the oracle's.
std::string ours(const std::string &file, const std::string &type = "")
{
    return oracle({"normalise"}, run(TestPaths_Tools() + "/qvparse " + type + file));
}

TEST(HtmlOracleTest, WellNestedPagesGiveHtml5libsTree)
{
    for (const char *name : {"agree/article.html", "agree/table.html", "agree/forms.html", "agree/attribute_references.html"}) {
        std::string mine = ours(data(name));
        ASSERT_NE(std::string::npos, mine.find("| <html>")) << name;
        EXPECT_EQ(oracle({"html5lib", data(name)}), mine) << name;
    }
}

std::string temp_page(const std::string &name) { return testing::TempDir() + "html_oracle_" + std::to_string(getpid()) + name; }

// The #data sections of a tree-construction file.
std::vector<std::string> data_sections(const std::string &file)
{
    std::ifstream in(file);
    std::vector<std::string> out;
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            data = line == "#data";
            if (data)
                out.emplace_back();
        } else if (data) {
            out.back() += (out.back().empty() ? "" : "\n") + line;
        }
    }
    return out;
}

// SVG and MathML in HTML pages take html5lib's namespaces and the case of
// their names and attributes: the pages under foreign/ and every case of
// foreign.dat (whose trees the builder test holds in every cut of pieces).
TEST(HtmlOracleTest, ForeignElementsTakeHtml5libsNamespaces)
{
    std::vector<std::string> files;
    for (const char *name : {"foreign/svg_icons.html", "foreign/math.html", "foreign/breakout.html"})
        files.push_back(data(name));
    std::vector<std::string> cases = data_sections(data("foreign.dat"));
    ASSERT_GE(cases.size(), 10u);
    for (size_t i = 0; i < cases.size(); i++) {
        files.push_back(temp_page("_foreign" + std::to_string(i) + ".html"));
        std::ofstream(files.back(), std::ios::binary) << cases[i];
    }
    for (const std::string &file : files) {
        std::string mine = ours(file);
        EXPECT_NE(std::string::npos, mine.find("<{http://www.w3.org/")) << file;
        EXPECT_EQ(oracle({"html5lib-ns", file}), mine) << file;
    }
    for (size_t i = 0; i < cases.size(); i++)
        std::remove(files[files.size() - cases.size() + i].c_str());
}

// Served as application/xhtml+xml, a page builds as the XML builder builds
// it (qvparse --type text/xml; white space normalised on both sides):
// empty-element tags close, prefixes resolve, a default namespace holds
// within its element, SVG and MathML keep their namespaces.
TEST(HtmlOracleTest, XhtmlServedAsXhtmlBuildsAsXml)
{
    const char *head = "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>t</title></head><body>";
    struct Case {
        const char *what, *body, *shows;
    } cases[] = {
        {"empty elements", "<div/><p>one<br/>two</p><div class='x'/><span/>after<hr/><textarea/><p>end</p>",
         "|     <div>\n|     <p>\n"},
        {"references", "<p title='a &amp; b'>caf&#233; &lt;&#x263A;&gt;<img src='a.png'/></p>", "caf"},
        {"prefixes", "<x:p xmlns:x='http://www.w3.org/1999/xhtml' x:class='c' class='d'>x<x:br/>y</x:p>"
                     "<d:data xmlns:d='urn:example:data' d:kind='k'><d:item n='1'/><d:item>2</d:item></d:data>",
         "<{urn:example:data}item>"},
        {"default namespaces", "<div xmlns='http://www.w3.org/1999/xhtml'><p>again</p></div>"
                               "<record xmlns='urn:example:record'><field name='a'>1</field><field/></record>"
                               "<p>back<!-- c --><![CDATA[ <cdata> ]]></p>",
         "<{urn:example:record}field>"},
        {"inline SVG", "<p>A circle: <svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
                       " viewBox='0 0 20 20'><circle cx='10' cy='10' r='5'/><linearGradient id='g'><stop/></linearGradient>"
                       "<use xlink:href='#g'/><title>t</title></svg> done</p>",
         "<{http://www.w3.org/2000/svg}circle>"},
        {"prefixed SVG and MathML", "<s:svg xmlns:s='http://www.w3.org/2000/svg'><s:rect width='1'/>"
                                    "<s:foreignObject><p>html in svg</p></s:foreignObject></s:svg>"
                                    "<math xmlns='http://www.w3.org/1998/Math/MathML'><mi>x</mi><mn>1</mn></math>",
         "<{http://www.w3.org/1998/Math/MathML}mn>"},
        {"xml:lang", "<p xml:lang='fr'>bonjour</p>", "{http://www.w3.org/XML/1998/namespace}lang"},
    };
    std::string file = temp_page(".xhtml");
    for (const Case &c : cases) {
        std::ofstream(file, std::ios::binary) << "<?xml version='1.0' encoding='utf-8'?>\n" << head << c.body
                                              << "</body></html>";
        std::string xhtml = ours(file, "--type application/xhtml+xml ");
        EXPECT_NE(std::string::npos, xhtml.find(c.shows)) << c.what << "\n" << xhtml;
        EXPECT_EQ(ours(file, "--type text/xml "), xhtml)
            << c.what;
    }
    std::remove(file.c_str());
}

// Each line the two trees do not share, as diff prints it (ours "<", libxml2's ">").
std::string differences(const std::string &name)
{
    std::string stem = testing::TempDir() + "html_oracle_" + std::to_string(getpid());
    std::string a = stem + "_ours.txt", b = stem + "_lxml.txt";
    std::ofstream(a) << ours(data(name));
    std::ofstream(b) << oracle({"lxml", data(name)});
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
