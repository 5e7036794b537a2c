// qvsaved_test.cpp: the qvsaved tool makes web archives that Python's email
// package reads part for part, and lists archives (its own and Python's) in
// pieces of any size as Python reads them.
#include <fstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"
#include "support/web_archive_sets.h"
#include "support/hex.h"

namespace {

// Runs the archive tool as a child process and holds its listings against those of a Python
// script. Archives come from both sides, the tool's make and the script's make, and one shared
// check lists each of them in several chunk sizes and compares the entries field by field. Both
// listings are tab-separated and agree on the first three fields; the tool then prints a size and
// a digest where the script prints the body in hex. The tests add exact lines, aliases and exit
// statuses.
const std::string QVSAVED = TestPaths_Tools() + "/qvsaved";
const std::string ORACLE = TestPaths_Data() + "/web_archive/archive_oracle.py";

// Keeps empty fields, so there is always one more field than there are tabs: "a\t\tb" gives "a",
// "" and "b", and an empty line gives one empty field.
std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(line.substr(start, tab - start));
    out.push_back(line.substr(start));
    return out;
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through
// untouched.
std::string Lower(std::string text)
{
    for (char &c : text)
        c = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

// qvsaved's entry lines against Python's reading of the same file, for
// archives whose parts are all base64 (bodies compared exactly).
void ExpectListedAsPythonReads(const std::string &path)
{
    // Starts at a value that cannot be taken for success.
    int status = -1;
    std::vector<std::string> python = PythonLines(ORACLE, {"list", path}, "", &status);
    ASSERT_EQ(0, status);
    // A chunk of 1 splits every header, delimiter and base64 group; the listing must be the same
    // for all four sizes.
    for (const char *chunk : {"1", "3", "64", "4096"}) {
        std::vector<std::string> listed = CommandLines(QVSAVED + " list --chunk " + chunk + " " + path, &status);
        ASSERT_EQ(0, status) << chunk;
        std::vector<std::string> entries;
        // rfind from position 0 matches only at the start of the line. Alias lines have no
        // counterpart in Python's listing, and entries are paired by index, so they must go first.
        for (const std::string &line : listed)
            if (line.rfind("alias\t", 0) != 0)
                entries.push_back(line);
        ASSERT_EQ(python.size(), entries.size()) << chunk;
        for (size_t i = 0; i < python.size(); i++) {
            std::vector<std::string> p = Fields(python[i]), q = Fields(entries[i]);
            ASSERT_EQ(5u, p.size());
            ASSERT_EQ(5u, q.size());
            std::string body = BytesOfHex(p[4]);
            EXPECT_EQ(p[0], q[0]);
            EXPECT_EQ(p[1], q[1]);
            // The two sides may spell a charset in different case: the tool lists utf-8 as UTF-8.
            EXPECT_EQ(Lower(p[2]), Lower(q[2]));
            EXPECT_EQ(std::to_string(body.size()), q[3]);
            EXPECT_EQ(ArchiveSet_Sha256(body), q[4]) << p[0];
        }
    }
}

class QvsavedTest : public EngineTest {};

TEST_F(QvsavedTest, MakesArchivesPythonReadsAndListsThem)
{
    std::string dir = TestHost_TempDir();
    std::string page = "<html><p>caf\xc3\xa9</p></html>\n", image(70000, '\0');
    // The i / 97 term keeps the bytes from simply repeating every 256: byte 97 is 3007 + 1 = 3008,
    // stored as 192 instead of 191.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 31 + i / 97);
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the tool reads it.
    std::ofstream(dir + "/page.html", std::ios::binary) << page;
    std::ofstream(dir + "/image.png", std::ios::binary) << image;
    std::string out = dir + "/made.mht";
    int status = -1;
    // Each part is a type, a URL and a file. The quotes keep the shell from ending the command at
    // the semicolon.
    CommandOutput(QVSAVED + " make " + out + " 'text/html;charset=utf-8' http://example.com/ " + dir +
                      "/page.html image/png cid:img@example.com " + dir + "/image.png",
                  &status);
    ASSERT_EQ(0, status);
    ExpectListedAsPythonReads(out);
    std::vector<std::string> listed = CommandLines(QVSAVED + " list " + out, &status);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("http://example.com/\ttext/html\tUTF-8\t" + std::to_string(page.size()) + "\t" + ArchiveSet_Sha256(page),
              listed[0]);
    EXPECT_EQ("cid:img@example.com\timage/png\t-\t70000\t" + ArchiveSet_Sha256(image), listed[1]);
}

TEST_F(QvsavedTest, ListsPythonArchivesAndTheirAliases)
{
    std::string dir = TestHost_TempDir();
    int status = -1;
    PythonOutput(ORACLE, {"make", dir}, "", &status);
    ASSERT_EQ(0, status);
    ExpectListedAsPythonReads(dir + "/base64.mht");
    std::vector<std::string> listed = CommandLines(QVSAVED + " list " + dir + "/base64.mht", &status);
    ASSERT_EQ(0, status);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ("alias\thttp://example.com/i.png\tcid:<image1@example.com>\t0", listed.back());
}

// Body lines that begin with "--" and the boundary ("--abcd" for "abc") are
// data: only a whole delimiter line divides parts. qvsaved lists the parts
// as Python reads them, and qvfetch opens the archive and serves each part.
TEST_F(QvsavedTest, ReadsBodyLinesThatBeginWithTheBoundary)
{
    std::string dir = TestHost_TempDir();
    int status = -1;
    PythonOutput(ORACLE, {"make", dir}, "", &status);
    ASSERT_EQ(0, status);
    std::string path = dir + "/prefixed.mht";
    ExpectListedAsPythonReads(path);
    std::vector<std::string> listed = CommandLines(QVSAVED + " list " + path, &status);
    ASSERT_EQ(0, status);
    // A prefixed line taken for a delimiter would open a part of its own and change this count.
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ("http://example.com/lines.bin", Fields(listed[1])[0]);
    std::string out = CommandOutput(TestPaths_Tools() + "/qvfetch --open-saved " + path + " 2>/dev/null", &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("served http://example.com/p.html 15\nserved http://example.com/lines.bin 43\n"
              "served http://example.com/after.png 3008\n",
              out);
}

// Status 1 stands for a file that opens but cannot be read as an archive, and 2 for a missing file
// or an argument the tool does not accept.
TEST_F(QvsavedTest, RefusesWhatItCannotRead)
{
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/bad.mht", std::ios::binary) << "Content-Type : text/html\r\n\r\nx\r\n";
    int status = -1;
    EXPECT_EQ("", CommandOutput(QVSAVED + " list " + dir + "/bad.mht 2>/dev/null", &status));
    EXPECT_EQ(1, status);
    CommandOutput(QVSAVED + " list " + dir + "/missing.mht 2>/dev/null", &status);
    EXPECT_EQ(2, status);
    // bad.mht is only the part's body here and does exist, so the refusal is about the type.
    CommandOutput(QVSAVED + " make " + dir + "/x.mht text/nonsense http://x/ " + dir + "/bad.mht 2>/dev/null", &status);
    EXPECT_EQ(2, status);
    // The same file gave 1 above; 2 shows that the chunk size is refused first.
    CommandOutput(QVSAVED + " list --chunk 0 " + dir + "/bad.mht 2>/dev/null", &status);
    EXPECT_EQ(2, status);
}

}  // namespace
