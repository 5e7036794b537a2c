// collections_pages_test.cpp: a form's controls and a select's options read
// by inline scripts while the page is still parsed (nothing beyond the
// parser's insertion point) and again once it is complete, through qvjs
// --page: the page whole and a byte at a time from the paced loopback
// server give the same lines, and headless Chromium running the same
// scripts prints them too.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/paced_server.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/headless_chromium.h"

namespace {

// The inline scripts print one line each; $id and print are qvjs's own
// (Chromium gets the prelude below).
const char kBody[] =
    "<form id=f name=fm><input id=a name=x><input id=b name=x>\n"
    "<script>print('form-during', $id('f')[1].id, typeof $id('f')[2], $id('f').x.length);</script>\n"
    "<script>var D = $id('f').ownerDocument; print('lookups-during', D.getElementById('a').id,"
    " D.getElementById('c') === null, D.getElementsByName('x').length, D.fm.id, D.forms.length,"
    " D.getElementsByTagName('input').length, $id('b').attributes.length, $id('b').attributes.getNamedItem('name').value,"
    " $id('b').getAttribute('name'));</script>\n"
    "<div id=box><p>1</p><p>2</p><script>print('box-during', $id('box').childNodes.length,"
    " $id('box').children.length);</script><p>3</p></div>\n"
    "<div><input id=c name=x></div>\n"
    "<script>print('form-later', $id('f')[2].id, typeof $id('f')[3], $id('f').x.length);</script>\n"
    "<select id=s><option id=o1>1</option><option id=o2>2</option>\n"
    "<script>print('select-during', $id('s').length, $id('s')[1].id, typeof $id('s')[2]);</script>\n"
    "<option id=o3>3</option></select>\n"
    "<input id=d name=y></form><input id=e name=x>\n"
    "<script>print('after', $id('f')[3].id, $id('f').x.length, $id('s').length, $id('s')[2].id,"
    " typeof $id('f')[4]);</script>\n"
    "<script>print('lookups-after', D.getElementById('c').id, D.getElementsByName('x').length,"
    " D.getElementsByName('y')[0].id, D.fm.id, D.forms.length, D.getElementsByTagName('input').length,"
    " D.getElementsByTagName('option').length, $id('s').options.length, $id('e').attributes.length,"
    " $id('f').elements.length, $id('box').childNodes.length, $id('box').children.length);</script>\n";
// One entry per inline script, in page order. The typeof fields read one index past the last
// control or option parsed so far, so they must print undefined. In box-during the running script
// counts itself: p, p, script make 3, and the later p raises both counts to 4 in lookups-after.
// Input e follows the closing form tag, so x.length on the form stays 3 (a, b, c) while
// getElementsByName('x') finds 4.
const char *const kExpected[] = {
    "form-during b undefined 2",
    "lookups-during a true 2 f 1 2 2 x x",
    "box-during 3 3",
    "form-later c undefined 3",
    "select-during 2 o2 undefined",
    "after s 3 3 o3 object",   // the select is the fourth control, the input after it the fifth
    "lookups-after c 4 d f 1 5 3 3 2 5 4 4",
};

std::string Page(bool chromium)
{
    std::string head = "<!DOCTYPE html><html><head><meta charset=utf-8>";
    // This prelude must stand in the head, since the body scripts call $id and print as soon as
    // they are parsed. Lines are collected in an array and turned into pre elements only at
    // onload, so no output element enters the tree while the scripts are still reading it.
    if (chromium)
        head += "<script>var printed = []; function $id(t) { return document.getElementById(t); }"
                " function print() { printed.push(Array.prototype.join.call(arguments, ' ')); }"
                " window.onload = function () { for (var i = 0; i < printed.length; i++) {"
                " var p = document.createElement('pre'); p.className = 'out'; p.textContent = printed[i];"
                " document.body.appendChild(p); } };</script>";
    return head + "</head><body>\n" + kBody + "</body></html>\n";
}

void WriteFile(const std::string &path, const std::string &text)
{
    // The stream closes on return, which flushes the text before another process opens the file.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test gets its own temporary folder and a server started on it; the pages are written into
// that folder afterwards, by the test body.
class CollectionsPagesTest : public ::testing::Test {
protected:
    std::string root;
    LoopbackServer paced;

    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/qv-collections-pages-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_TRUE(PacedServer_Start(&paced, root));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced);
        // TearDown also runs after a failed SetUp; root is still empty if no folder was made, and
        // then there is nothing to remove.
        if (!root.empty())
            (void)std::system(("rm -rf " + ShellQuote(root)).c_str());
    }
};

TEST_F(CollectionsPagesTest, ListsStopAtTheParsersInsertionPoint)
{
    WriteFile(root + "/page.html", Page(false));
    WriteFile(root + "/empty.js", "");
    std::vector<std::string> expected(std::begin(kExpected), std::end(kExpected));
    // One file on disk reached three ways; only the delivery differs, so a single expected list
    // serves all of them.
    struct Feed {
        const char *name;
        std::string url;
    } feeds[] = {
        {"file", "file://" + root + "/page.html"},
        {"whole", PacedServer_Url(paced, "/page.html")},
        {"one byte at a time", PacedServer_Url(paced, "/page.html?trickle=1")},
    };
    for (const Feed &feed : feeds) {
        SCOPED_TRACE(feed.name);
        // Starts at a value that cannot pass the check for 0 below.
        int status = -1;
        // The command goes through a shell, so every variable part is quoted; the trickle URL
        // holds a question mark, which a shell could take as a wildcard.
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " + ShellQuote(feed.url) +
                             " " + ShellQuote(root + "/empty.js"),
                         &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lines, expected);
    }
}

// Chromium, running the same scripts during its own parse, prints the same.
TEST_F(CollectionsPagesTest, ChromiumPrintsTheSame)
{
    int status = -1;
    std::string chromium = CommandOutput("command -v chromium || command -v chromium-browser", &status);
    // The shell's answer ends in a newline, which would otherwise become part of the quoted
    // program path.
    while (!chromium.empty() && (chromium.back() == '\n' || chromium.back() == '\r'))
        chromium.pop_back();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";
    WriteFile(root + "/chromium.html", Page(true));
    // --dump-dom prints the document as serialized after loading, so the pre elements added by
    // onload are in it. The profile lies under root and goes away with it.
    std::string dom = CommandOutput(ChromiumFolders(root + "/profile") + ShellQuote(chromium) + " --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                        ShellQuote(root + "/profile") + " --dump-dom " +
                                        ShellQuote("file://" + root + "/chromium.html") + " 2>/dev/null",
                                    &status);
    std::vector<std::string> lines;
    // Serialized attributes have double quotes, so the prelude's own source, which sets the class
    // from a script, does not match. No expected line holds a less-than sign, so the capture takes
    // each line whole.
    std::regex out("<pre class=\"out\">([^<]*)</pre>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), out); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    std::vector<std::string> expected(std::begin(kExpected), std::end(kExpected));
    // The start of the dump is shown on a mismatch, which helps to tell a page that never ran from
    // one that printed other values.
    EXPECT_EQ(lines, expected) << dom.substr(0, 2000);
}

}  // namespace
