// archive_page_xvfb_test.cpp: the browser started with a saved web archive
// (an .mht file written by Python's email package) shows the archive's
// page with its images, one named by Content-Location and one by "cid:".
// The shell reads the file as a saved page and shows it in the window; the
// oracle is qvcanvas's rendering of the same file opened as a file: URL,
// which the engine serves from its archive store: two roads to one page,
// whose images are counted on the screen too.
#include "browser_fixture.h"

namespace {

using ArchiveOnXvfb = BrowserOnXvfb;

TEST_F(ArchiveOnXvfb, AnArchiveOnTheCommandLineShowsItsPageWithItsImages)
{
    const std::string path = x_.folder + "/saved.mht", html = x_.folder + "/saved.html";
    // The root part: the marked test page (its markers find the page area)
    // with the two images.
    FILE *f = std::fopen(html.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(Xvfb_MarkedPage("<p style=\"margin:20px 30px\">Saved page words</p>\n"
                               "<p style=\"margin:0 30px\"><img src=\"http://saved.test/red.png\">"
                               "<img src=\"cid:blue@saved.test\"></p>")
                   .c_str(),
               f);
    std::fclose(f);
    int status = -1;
    ASSERT_EQ("", CommandOutput("/usr/bin/python3 " +
                                    ShellQuote(TestPaths_Source() + "/tests/data/part_viewer/make_archive.py") +
                                    " page base64 " + ShellQuote(path) + " " + ShellQuote(html),
                                &status));
    ASSERT_EQ(0, status);
    StartBrowser({path});
    ExpectPageShown("file://" + path);
    // Both roads could fail alike: the window's page area holds the two
    // images themselves, as many pixels of each colour as the parts' PNGs
    // (near it: the window's surface keeps 16 bits a pixel).
    std::string counts = CommandOutput(
        "/usr/bin/python3 -c " +
        ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                   "near = lambda p, c: all(abs(a - b) <= 12 for a, b in zip(p, c))\n"
                   "print(' '.join(str(sum(1 for p in im.getdata() if near(p, c))) for c in "
                   "((220, 30, 30), (30, 30, 220))))\n") +
            " " + ShellQuote(x_.folder + "/area.png"),
        &status);
    EXPECT_EQ("2400 1500\n", counts) << "red 60x40 and blue 50x30 (screenshots in " << failed_folder() << ")";
}

}  // namespace
