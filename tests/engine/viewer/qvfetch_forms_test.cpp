// qvfetch --forms on fixture pages served whole by nginx and trickled 512
// bytes at a time by the paced loopback server: the form trees equal the
// expected dumps either way (several forms, end-form markers in and after
// tables, controls outside forms, option groups, a control after a
// closed form), each control with the widget class it got.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Text that makes a page long enough to arrive in several pieces.
std::string Filler(int paragraphs)
{
    // Each paragraph with a one-digit number is 58 bytes including its line feed, so Filler(8)
    // adds 464 bytes. The number keeps the paragraphs distinct.
    std::string out;
    for (int i = 0; i < paragraphs; i++)
        out += "<p>Paragraph " + std::to_string(i) + " of filler text that pads the page out.</p>\n";
    return out;
}

// One page and the exact text qvfetch must print for it. The html is a std::string because Filler
// builds part of it at run time; the other two members are literals.
struct Fixture {
    const char *file;
    std::string html;
    const char *dump;
};

// The dump pins several rules besides the tree's shape. Option indexes run on through an optgroup,
// so Three is option 2; the file input's value from the page is dropped and shows as none; the
// textarea's line feed is printed as the escape \x0a. The text field "after" stands beside
// checkbox c, ahead of the second form, although the page has it last.
const Fixture &Forms()
{
    // Built on the first call and kept for the whole run, so the callers can hold its address in
    // their loops.
    static const Fixture f = {
        "forms.html",
        "<html><body>" + Filler(8) +
            "<form action='a.cgi' method=post target=t><input name=q value=x>" + Filler(4) +
            "<select name=s><option>One<option selected value=2>Two<optgroup label=G><option>Three"
            "</optgroup></select><input type=checkbox name=cb checked><input type=radio name=r>"
            "<input type=file name=f value='/etc/passwd'><input type=hidden name=h value=hv>"
            "<input type=image name=i src=x.png></form>\n" +
            Filler(6) + "<input type=checkbox name=c checked>\n" +
            "<form action='b.cgi' method=get enctype=multipart/form-data><textarea name=t>hi\nthere</textarea>" +
            Filler(4) + "<button name=b>B</button><input type=submit><input type=reset></form>" +
            "<p><input type=text name=after size=3></p></body></html>",
        "form POST enctype 1 charset UTF-8 action \"a.cgi\" target \"t\"\n"
        "  text name \"q\" value \"x\" flags 0x1 widget text-field\n"
        "  select name \"s\" value none flags 0x4001 widget drop-down\n"
        "    option 0 \"One\"\n"
        "    option 1 \"Two\"\n"
        "    optgroup \"G\"\n"
        "      option 2 \"Three\"\n"
        "  checkbox name \"cb\" value \"on\" flags 0x61 widget check-box\n"
        "  radio name \"r\" value \"on\" flags 0x1 widget check-box\n"
        "  file name \"f\" value none flags 0x1 widget file-select\n"
        "  hidden name \"h\" value \"hv\" flags 0x0 widget none\n"
        "  image name \"i\" value none flags 0x0 widget none\n"
        "checkbox name \"c\" value \"on\" flags 0x61 widget check-box\n"
        "text name \"after\" value none flags 0x1 widget text-field\n"
        "form GET enctype 1 charset UTF-8 action \"b.cgi\" target none\n"
        "  textarea name \"t\" value \"hi\\x0athere\" flags 0x1 widget text-field\n"
        "  submit name \"b\" value \"Submit\" flags 0x0 widget none\n"
        "  submit name none value \"Submit\" flags 0x1 widget button\n"
        "  reset name none value \"Reset\" flags 0x1 widget button\n",
    };
    return f;
}

// Three tables place the end tag differently. In the first, the form opened in one cell is closed
// in the next, so a and b belong to it and c does not. In the second, the form opens between table
// and row and still owns d. In the third, the end tag inside the cell closes the form around the
// table: f is its only control, and g, h and k fall outside.
const Fixture &Tables()
{
    static const Fixture f = {
        "tables.html",
        "<html><body>" + Filler(8) +
            "<table><tr><td><form action=in-cell><input name=a></td><td><input name=b></form>"
            "<input name=c></td></tr></table>\n" +
            Filler(6) +
            "<table><form action=outside-cells><tr><td><input name=d>" + Filler(2) +
            "</td></tr></form></table><input name=e>\n"
            "<form action=around><table><tr><td><input name=f></form><input name=g></td></tr></table>"
            "<input name=h></form><input name=k></body></html>",
        // Controls outside forms keep document order, together where the
        // first of them went.
        "form GET enctype 1 charset UTF-8 action \"in-cell\" target none\n"
        "  text name \"a\" value none flags 0x1 widget text-field\n"
        "  text name \"b\" value none flags 0x1 widget text-field\n"
        "text name \"c\" value none flags 0x1 widget text-field\n"
        "text name \"e\" value none flags 0x1 widget text-field\n"
        "text name \"g\" value none flags 0x1 widget text-field\n"
        "text name \"h\" value none flags 0x1 widget text-field\n"
        "text name \"k\" value none flags 0x1 widget text-field\n"
        "form GET enctype 1 charset UTF-8 action \"outside-cells\" target none\n"
        "  text name \"d\" value none flags 0x1 widget text-field\n"
        "form GET enctype 1 charset UTF-8 action \"around\" target none\n"
        "  text name \"f\" value none flags 0x1 widget text-field\n",
    };
    return f;
}

// The dump without its count of refused widgets. The widget classes are
// those the display made (a BUTTON element draws its content: no widget).
std::string FormsOf(const std::string &url, int *status)
{
    // The single quotes keep the shell from treating the question mark of the trickled URL as a
    // pattern. Error output is merged in, so an unexpected message also breaks the comparison.
    std::string out = CommandOutput(TestPaths_Tools() + "/qvfetch --forms --timeout 60 '" + url + "' 2>&1", status);
    // Only the count line goes, together with its line feed; all other output must match exactly.
    return std::regex_replace(out, std::regex("widgets refused: [0-9]+\n"), "");
}

// Both servers offer the same bytes, so a difference between the two runs comes from how the page
// was delivered.
class QvfetchFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Nginx_Start(&nginx_));
        root_ = TestHost_TempDir();
        for (const Fixture *f : {&Forms(), &Tables()}) {
            ASSERT_TRUE(Nginx_WriteFile(&nginx_, std::string("/") + f->file, f->html));
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the paced server starts.
            std::ofstream(root_ + "/" + f->file) << f->html;
        }
        // Needs root_ set, since the folder is passed as the script's argument.
        ASSERT_TRUE(LoopbackServer_Start(&paced_, {NetHost_ServerScript("throttled_server.py"), root_}));
    }
    void TearDown() override
    {
        // GoogleTest also runs TearDown when an ASSERT ends SetUp early; the test body is skipped
        // then.
        LoopbackServer_Stop(&paced_);
        Nginx_Stop(&nginx_);
    }
    NginxServer nginx_;
    LoopbackServer paced_;
    std::string root_;
};

TEST_F(QvfetchFormsTest, FormTreesEqualTheExpectedDumpsWholeAndTrickled)
{
    for (const Fixture *f : {&Forms(), &Tables()}) {
        // More than 1024 bytes means at least three pieces of 512. The 16 paragraphs in Tables
        // give 928, and its markup supplies the rest.
        ASSERT_GT(f->html.size(), 1024u) << f->file;
        // Starts at a value that cannot pass for a successful exit.
        int status = -1;
        // EXPECT rather than ASSERT, so the trickled run still happens after a mismatch and shows
        // whether both deliveries fail.
        EXPECT_EQ(f->dump, FormsOf(Nginx_Url(&nginx_, std::string("/") + f->file), &status)) << f->file;
        EXPECT_EQ(0, status);
        std::string paced = "http://127.0.0.1:" + std::to_string(paced_.port) + "/" + f->file + "?trickle=512";
        EXPECT_EQ(f->dump, FormsOf(paced, &status)) << f->file << " trickled";
        EXPECT_EQ(0, status);
    }
}

}  // namespace
