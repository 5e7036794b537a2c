// qvparse_test.cpp: the qvparse tool prints the same tokens however the
// input is cut and sliced, prints trees of any depth, answers with its
// exit statuses and usage, reads a 10 MB page whole and says why it failed
// when its memory ran out.
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/markup_trees.h"
#include "support/test_paths.h"

namespace {

struct Result {
    std::string out;
    int status;
};

// The tool's standard output and exit status; `shell` runs before it (in
// the same shell) and `errors` says where its standard error goes.
Result qvparse(const std::string &arguments, const std::string &shell = "", const std::string &errors = "/dev/null")
{
    std::string command = shell + TestPaths_Tools() + "/qvparse " + arguments + " 2>" + errors;
    Result r = {"", -1};
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string fixture(const char *name)
{
    return TestPaths_Source() + "/tests/data/markup/" + name;
}

TEST(QvparseTest, TokensDoNotDependOnChunksOrBudget)
{
    struct Case {
        const char *file;
        const char *type;
        int status;
    } cases[] = {
        {"page.html", "text/html", 0},
        {"doc.xml", "text/xml", 0},
        {"broken.xml", "application/xml", 1},
        {"doc.xml", "text/html", 0},
    };
    for (const Case &c : cases) {
        std::string base = std::string("--tokens --type ") + c.type + " ";
        Result whole = qvparse(base + fixture(c.file));
        EXPECT_EQ(c.status, whole.status) << c.file;
        EXPECT_FALSE(whole.out.empty());
        for (const char *slicing : {"--chunk 1", "--chunk 7", "--chunk 100", "--budget 0", "--chunk 3 --budget 0"}) {
            Result r = qvparse(base + slicing + " " + fixture(c.file));
            EXPECT_EQ(whole.out, r.out) << c.file << " " << slicing;
            EXPECT_EQ(whole.status, r.status) << c.file << " " << slicing;
        }
    }
    Result page = qvparse("--tokens " + fixture("page.html"));
    EXPECT_NE(std::string::npos, page.out.find("text \"\\r\\nif (a < b && c) { document.write(\\\"</p>\\\"); } // \"\ncomment \" x \"\n"));
    Result broken = qvparse("--tokens --type text/xml " + fixture("broken.xml"));
    EXPECT_NE(std::string::npos, broken.out.find("error 41\n"));
}

TEST(QvparseTest, TreesDoNotDependOnChunksOrBudget)
{
    for (const char *file : {"markup/page.html", "html_builder/sjis.html"}) {
        std::string path = TestPaths_Source() + "/tests/data/" + file;
        Result whole = qvparse(path);
        EXPECT_EQ(0, whole.status) << file;
        EXPECT_EQ(0u, whole.out.find("#document\n| ")) << file;
        for (const char *slicing : {"--chunk 1", "--chunk 5", "--budget 0", "--chunk 64 --budget 0"}) {
            Result r = qvparse(std::string(slicing) + " " + path);
            EXPECT_EQ(whole.out, r.out) << file << " " << slicing;
        }
    }
    Result page = qvparse(fixture("page.html"));
    EXPECT_NE(std::string::npos, page.out.find("|     <plaintext>\n|       \"everything </plaintext> is text\\n\"\n"));
    Result text = qvparse("--type text/plain " + fixture("links.txt"));
    EXPECT_EQ(0, text.status);
    for (const char *slicing : {"--chunk 1", "--chunk 9", "--budget 0", "--chunk 64 --budget 0"})
        EXPECT_EQ(text.out, qvparse(std::string("--type text/plain ") + slicing + " " + fixture("links.txt")).out) << slicing;
    EXPECT_NE(std::string::npos, text.out.find("Downloads:      \"\n|       <a>\n"
                                               "|         href=\"https://downloads.example.com/pkg-1.2.tar.gz\"\n"))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("|         href=\"tel:+1-202-555-0143\"\n")) << text.out;
    Result sjis = qvparse(TestPaths_Source() + "/tests/data/html_builder/sjis.html");
    EXPECT_NE(std::string::npos, sjis.out.find("\"日本語のテキスト、")) << "printed as UTF-8";
}

// A table of 10 MB with a marked last line: a page whose tree takes far
// more memory than the engine's main block, and whose nodes fill it with
// pages that never move.
std::string TenMegabytePage()
{
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qvparse-big-" + std::to_string(getpid()) + ".html")).string();
    std::ofstream out(path, std::ios::binary);
    out << "<!DOCTYPE html><html><head><title>Big</title></head><body><table>\n";
    size_t size = 0;
    for (int i = 0; size < (10u << 20); i++) {
        std::string row = "<tr><td><a href=\"/p" + std::to_string(i) + "\">item " + std::to_string(i) +
                          "</a></td><td><b>x</b> <i>y</i></td></tr>\n";
        out << row;
        size += row.size();
    }
    out << "</table><p id=last>the last line</p></body></html>\n";
    return path;
}

TEST(QvparseTest, TenMegabytesAreReadWholeAndAShortageIsNamed)
{
    std::string page = TenMegabytePage();
    Result whole = qvparse(page);
    EXPECT_EQ(0, whole.status);
    EXPECT_NE(std::string::npos, whole.out.find("id=\"last\"\n|       \"the last line\"\n"));
    // On a budget of 4 MB the tree is cut short, and the tool says why (its
    // standard error read in place of its output).
    Result cut = qvparse("--memory 4096 " + page, "", "&1 >/dev/null");
    EXPECT_EQ(1, cut.status);
    EXPECT_NE(std::string::npos, cut.out.find(": out of memory: the engine's heap refused ")) << cut.out;
    EXPECT_NE(std::string::npos, cut.out.find("within its budget of 4096 KB")) << cut.out;
    std::filesystem::remove(page);
}

// The tree printer walks without recursion: a document thousands of levels
// deep prints whole even on a small stack (the recursive printer overflowed
// its stack at a few thousand levels).
TEST(QvparseTest, TreesOfAnyDepthPrint)
{
    const int depth = 6000;
    std::string path = testing::TempDir() + "qvparse_deep_" + std::to_string(getpid()) + ".xml";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < depth; i++)
            out << "<a>";
        out << "x";
        for (int i = 0; i < depth; i++)
            out << "</a>";
    }
    Result r = qvparse("--type text/xml " + path, "ulimit -s 1024; ");
    remove(path.c_str());
    EXPECT_EQ(0, r.status);
    // Levels past the indentation's limit carry their number instead.
    std::string last = "| " + std::string((size_t)(TREE_INDENT_LEVELS - 1) * 2, ' ') + "@" +
                       std::to_string(depth + 1) + " \"x\"\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(last, r.out.substr(r.out.size() - last.size()));
    EXPECT_EQ((size_t)depth + 2, (size_t)std::count(r.out.begin(), r.out.end(), '\n'));
}

// The element lists of --cascade and --computed are indented as the tree
// is: a page of thousands of nested spans, each with a colour of its own,
// prints its deepest span's colour at the capped indentation with its
// level written out (the indentation used to grow with the depth, so that
// the output grew with its square).
TEST(QvparseTest, ElementListsOfAnyDepthPrint)
{
    const int depth = 3000;
    std::string path = testing::TempDir() + "qvparse_deep_spans_" + std::to_string(getpid()) + ".html";
    {
        std::ofstream out(path, std::ios::binary);
        out << "<!DOCTYPE html><html><body>";
        for (int i = 0; i < depth; i++)
            out << "<span style=\"color: #" << std::hex << 0x100000 + i << std::dec << "\">w ";
        out << "</body></html>";
    }
    // html is level 1, body 2, the spans 3 on; the last span's own entry.
    std::string indent = "| " + std::string((size_t)(TREE_INDENT_LEVELS - 1) * 2, ' ') + "@" +
                         std::to_string(depth + 2) + " ";
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06x", 0x100000 + depth - 1);
    for (const char *mode : {"--cascade", "--computed"}) {
        Result r = qvparse(std::string(mode) + " " + path);
        EXPECT_EQ(0, r.status) << mode;
        std::string last_span = indent + "<span>\n" + indent + "  ~color: " + colour;
        EXPECT_NE(std::string::npos, r.out.find(last_span)) << mode;
        // Each span prints its line and its entries at most TREE_INDENT_LEVELS
        // columns in: the whole stays within a bound linear in the depth.
        EXPECT_LT(r.out.size(), (size_t)depth * 4 * (2 * TREE_INDENT_LEVELS + 64)) << mode;
    }
    remove(path.c_str());
}

TEST(QvparseTest, ExitStatuses)
{
    EXPECT_EQ(2, qvparse("").status);
    EXPECT_EQ(2, qvparse("--chunk 0 --tokens " + fixture("page.html")).status);
    EXPECT_EQ(2, qvparse("--bogus " + fixture("page.html")).status);
    EXPECT_EQ(2, qvparse("--memory 0 " + fixture("page.html")).status);
    EXPECT_EQ(2, qvparse("--tokens --charset no-such-charset " + fixture("page.html")).status);
    EXPECT_EQ(0, qvparse("--tokens --charset windows-1252 " + fixture("page.html")).status);
    EXPECT_EQ(2, qvparse("--type image/png " + fixture("page.html")).status) << "a type without a builder";
    EXPECT_EQ(2, qvparse("--tokens " + fixture("missing.html")).status);
    // The usage names every mode.
    std::string usage = testing::TempDir() + "qvparse_usage_" + std::to_string(getpid()) + ".txt";
    EXPECT_EQ(2, qvparse("", "", usage).status);
    std::ifstream in(usage);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(usage.c_str());
    for (const char *mode : {"--tokens", "--sax", "--cascade", "--computed", "--css", "--default-css", "--chunk"})
        EXPECT_NE(std::string::npos, text.find(mode)) << mode << " in:\n" << text;
}

}  // namespace

// --feed prints a feed's view whatever the slicing; a type that is no feed is a usage error.
TEST(QvparseTest, FeedViewsDoNotDependOnChunksOrBudget)
{
    const std::string path = TestPaths_Source() + "/tests/data/feeds/atom03.xml";
    Result whole = qvparse("--type application/atom+xml --feed " + path);
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(0u, whole.out.find("ITEM flag=1\n  TEXT role=1 \"dive into mark\"\n")) << whole.out;
    EXPECT_NE(std::string::npos, whole.out.find("    ANCHOR \"http://diveintomark.org/2003/12/13/atom03\"\n"));
    for (const char *slicing : {"--chunk 1 --budget 0", "--chunk 7 --budget 0"})
        EXPECT_EQ(whole.out, qvparse(std::string(slicing) + " --type application/atom+xml --feed " + path).out) << slicing;
    EXPECT_EQ(2, qvparse("--type text/html --feed " + path).status);
}
