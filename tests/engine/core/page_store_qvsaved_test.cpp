// page_store_qvsaved_test.cpp: qvsaved writes saved-page streams that
// tests/tools/saved_read.py decodes field for field, and converts saved
// pages between the stream and the web archive without changing them;
// an older-form stream converted to an archive reads in Python's email
// package with the same bodies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/hex.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/web_archive_sets.h"

namespace {

const std::string QVSAVED = TestPaths_Tools() + "/qvsaved";
// Ends in a space, so a path can be appended directly; ARCHIVE_ORACLE does not, and its caller
// supplies the space before the subcommand.
const std::string SAVED_READ = "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/saved_read.py ";
const std::string ARCHIVE_ORACLE =
    "/usr/bin/python3 " + TestPaths_Source() + "/tests/data/web_archive/archive_oracle.py";

// A file that cannot be opened gives an empty string rather than an error, so a caller comparing
// two files must first check that they are not empty.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits at each tab and keeps empty fields, so columns hold their positions: "a\t\tb" gives "a",
// "" and "b". The result has at least one field, even for an empty line.
std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(line.substr(start, tab - start));
    out.push_back(line.substr(start));
    return out;
}

class QvsavedStreamTest : public EngineTest {
protected:
    std::string dir, triples;

    void SetUp() override
    {
        EngineTest::SetUp();
        dir = TestHost_TempDir();
        std::string page = "<html><img src=i.png></html>\n", image;
        // The factor 13 makes the bytes run through all values, and i / 251 keeps them from
        // repeating every 256: byte 0 is 0, but byte 256 is 3328 + 1, which is 1 in the low eight
        // bits. A lost or shifted block therefore changes the hash.
        for (int i = 0; i < 5000; i++)
            image += (char)(i * 13 + i / 251);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(dir + "/page.html", std::ios::binary) << page;
        std::ofstream(dir + "/image.png", std::ios::binary) << image;
        // Type, URL and file for each entry, with a leading space so that it follows an output
        // path directly. The order matters: the page is entry 0 and the image entry 1.
        triples = " text/html http://example.com/ " + dir + "/page.html image/png http://example.com/i.png " + dir +
                  "/image.png";
    }
    // A wrong exit status is recorded without stopping the test, and the output is returned either
    // way.
    std::string Run(const std::string &arguments, int expected_status = 0)
    {
        int status = -1;
        std::string out = CommandOutput(QVSAVED + " " + arguments, &status);
        EXPECT_EQ(expected_status, status) << arguments;
        return out;
    }
};

TEST_F(QvsavedStreamTest, WritesStreamsThatPythonDecodes)
{
    Run("make --stream " + dir + "/page.qvps" + triples);
    std::string python = CommandOutput(SAVED_READ + dir + "/page.qvps");
    ASSERT_EQ(0u, python.rfind("stream\tQV32PS00\t2\n", 0)) << python;
    // The listing must not depend on the chunk size. The image's 5000 bytes exceed even the
    // largest one here.
    for (const char *chunk : {"1", "7", "4096"})
        EXPECT_EQ(python, Run(std::string("list --stream --fields --chunk ") + chunk + " " + dir + "/page.qvps"))
            << chunk;
    std::vector<std::string> listed = CommandLines(QVSAVED + " list --stream " + dir + "/page.qvps");
    ASSERT_EQ(2u, listed.size());
    // The expected hash comes from the source file, not from the stream, so a body damaged on
    // writing cannot agree with itself.
    EXPECT_EQ("http://example.com/i.png\timage/png\t-\t5000\t" + ArchiveSet_Sha256(Slurp(dir + "/image.png")),
              listed[1]);
}

// The same entries made in both forms convert into each other byte for byte.
TEST_F(QvsavedStreamTest, ConvertsBetweenTheForms)
{
    Run("make --stream " + dir + "/made.qvps" + triples);
    Run("make " + dir + "/made.mht" + triples);
    Run("convert " + dir + "/made.qvps " + dir + "/converted.mht");
    Run("convert --chunk 5 " + dir + "/made.mht " + dir + "/converted.qvps");
    std::string stream = Slurp(dir + "/made.qvps"), archive = Slurp(dir + "/made.mht");
    // Two missing outputs would both read as empty and compare equal below.
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive, Slurp(dir + "/converted.mht"));
    EXPECT_EQ(stream, Slurp(dir + "/converted.qvps"));
    EXPECT_EQ(Run("list " + dir + "/made.mht"), Run("list --stream " + dir + "/made.qvps"));
}

// The older form's entries, copies included, become archive parts that
// Python's email package reads with the same keys and bodies.
TEST_F(QvsavedStreamTest, ConvertsTheOlderFormToAnArchive)
{
    std::string fixture = TestPaths_Data() + "/saved/old_form.qvps";
    Run("convert " + fixture + " " + dir + "/old.mht");
    std::vector<std::string> engine = CommandLines(QVSAVED + " list --stream " + fixture);
    int status = -1;
    std::vector<std::string> python = CommandLines(ARCHIVE_ORACLE + " list " + dir + "/old.mht", &status);
    ASSERT_EQ(0, status);
    ASSERT_EQ(5u, engine.size());
    ASSERT_EQ(engine.size(), python.size());
    for (size_t i = 0; i < engine.size(); i++) {
        std::vector<std::string> e = Fields(engine[i]), p = Fields(python[i]);
        ASSERT_EQ(5u, p.size());
        EXPECT_EQ(e[0], p[0]);
        std::string body = BytesOfHex(p[4]);
        // An entry without data lists length -1 and "-" in place of a hash; for the others the
        // hash is recomputed from the body Python decoded.
        EXPECT_EQ(e[3] == "-1" ? "-" : ArchiveSet_Sha256(body), e[4]) << e[0];
    }
}

TEST_F(QvsavedStreamTest, RefusesWhatItCannotRead)
{
    Run("make --stream " + dir + "/page.qvps" + triples);
    std::string stream = Slurp(dir + "/page.qvps");
    // One byte short, the cut falls in the image's data, after a complete page record. The listing
    // must still be empty, not show the page alone.
    std::ofstream(dir + "/cut.qvps", std::ios::binary) << stream.substr(0, stream.size() - 1);
    EXPECT_EQ("", Run("list --stream " + dir + "/cut.qvps 2>/dev/null", 1));
    Run("convert " + dir + "/cut.qvps " + dir + "/out.mht 2>/dev/null", 1);
    Run("list --stream " + dir + "/page.html 2>/dev/null", 1);
    // Status 2 marks a missing input or an option convert does not take, as opposed to 1 for
    // content that cannot be read.
    Run("convert " + dir + "/missing.qvps " + dir + "/out.mht 2>/dev/null", 2);
    Run("convert --stream " + dir + "/page.qvps " + dir + "/out.mht 2>/dev/null", 2);
    Run("list --fields " + dir + "/page.qvps 2>/dev/null", 1);
}

}  // namespace
