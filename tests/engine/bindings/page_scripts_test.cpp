// page_scripts_test.cpp: page scripts end to end: qvjs --page loads pages
// from two paced loopback servers (two ports, two origins) into a window
// of the layout test host, runs their inline scripts, then a file in the
// top page's realm; "javascript:" addresses are asked for in frames as a
// followed link with a target asks for them.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/paced_server.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// The inline scripts of the fixture page, in order. They set globals
// that the file prints; $id finds elements by id. (Only the built-ins the
// engine has so far: no Array, String or Math constructors yet.)
const char *const kScripts[] = {
    "var log = ''; function add(x) { log += (log ? ',' : '') + x; }",
    "add('second'); var n = 0; for (var i = 0; i < 10; i++) n += i * i; var s = 'ab' + 'cd' + n / 4;",
    "add(typeof $id('first') + ':' + ($id('missing') === null)); var o = {a: 1, b: {c: 'x'}};"
    " var k = ''; for (var p in o) k += p + typeof o[p]; var q = encodeURIComponent('a b&c') + escape('d+e f');",
    "try { not_defined_anywhere; } catch (e) { add(e.name); }"
    " var f = (function () { var c = 0; return function () { return ++c; }; })(); f(); var calls = f();"
    " var pi = parseInt('0x1f') + parseInt('12px') + (isNaN('z') ? 0.5 : 0);",
};
const char kFile[] = "print(log, n, s, k, q, calls, pi, typeof window);\n";

std::string ScriptPage()
{
    std::string page = "<!DOCTYPE html><html><head><title>scripts</title>\n<script>" + std::string(kScripts[0]) +
                       "</script>\n</head><body>\n<p id=\"first\">one</p>\n";
    for (size_t i = 1; i < std::size(kScripts); i++)
        page += "<div><script>" + std::string(kScripts[i]) + "</script></div>\n";
    return page + "</body></html>\n";
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class PageScriptsTest : public ::testing::Test {
protected:
    std::string root;
    LoopbackServer first, second;   // two ports: two origins

    void SetUp() override
    {
        char folder[] = "/tmp/qv-page-scripts-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_TRUE(PacedServer_Start(&first, root));
        ASSERT_TRUE(PacedServer_Start(&second, root));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&first);
        LoopbackServer_Stop(&second);
        if (!root.empty())
            (void)std::system(("rm -rf " + ShellQuote(root)).c_str());
    }
    // qvjs --page URL ARGS... FILE: its standard output's lines.
    std::vector<std::string> Qvjs(const std::string &url, const std::string &args, const std::string &file,
                                  int *status)
    {
        std::string script = root + "/file.js";
        WriteFile(script, file);
        std::string command = ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " + ShellQuote(url) +
                              " " + args + " " + ShellQuote(script);
        return CommandLines(command, status);
    }
};

// The globals inline scripts set are what node makes of the same scripts,
// whether the page comes whole or a byte at a time.
TEST_F(PageScriptsTest, InlineScriptsSetGlobalsTheFilePrints)
{
    int node_status = -1;
    if (CommandOutput("node --version", &node_status).empty() || node_status != 0)
        GTEST_SKIP() << "node is not installed";
    // The oracle: the scripts and the file in one node program, with print
    // and a $id that knows the page's one id.
    std::string program = "function print() { console.log(Array.prototype.join.call(arguments, ' ')); }\n"
                          "function $id(t) { return t === 'first' ? {} : null; }\n";
    for (const char *script : kScripts)
        program += std::string(script) + "\n";
    program += kFile;
    WriteFile(root + "/oracle.js", program);
    std::vector<std::string> expected = CommandLines("node " + ShellQuote(root + "/oracle.js"), &node_status);
    ASSERT_EQ(node_status, 0);
    ASSERT_EQ(expected.size(), 1u);
    // node has no window: the page's realm has one.
    expected[0] += "object";
    expected[0].replace(expected[0].rfind("undefined"), 9, "");

    WriteFile(root + "/page.html", ScriptPage());
    for (const char *query : {"", "?trickle=1"}) {
        SCOPED_TRACE(query);
        int status = -1;
        std::vector<std::string> lines = Qvjs(PacedServer_Url(first, "/page.html") + query, "", kFile, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lines, expected);
    }
}

// "javascript:" addresses asked for in frames: which run, in the order
// asked. The top page (first port) has a frame of its own origin, one of
// the second port and one without a page.
TEST_F(PageScriptsTest, JavascriptAddressesRunOnlyForTheirOrigin)
{
    std::string other = PacedServer_Url(second, "/inner.html");
    WriteFile(root + "/top.html", "<html><body><script>var where = 'top';</script>\n"
                                  "<iframe name=\"same\" src=\"inner.html\"></iframe>\n"
                                  "<iframe name=\"other\" src=\"" + other + "\"></iframe>\n"
                                  "<iframe name=\"empty\"></iframe>\n</body></html>\n");
    WriteFile(root + "/inner.html", "<html><body><p>inner</p><script>var where = 'inner';</script></body></html>\n");
    // where: the page whose realm the script ran in ("none": the empty
    // document's), null when it must not run.
    struct Case {
        const char *target, *from, *scheme, *label, *where;
    } cases[] = {
        {"same", "top", "javascript:", "same-lower", "inner"},
        {"same", "top", "JAVASCRIPT:", "same-upper", "inner"},
        {"same", "top", "JavaScript:", "same-mixed", "inner"},
        {"other", "top", "javascript:", "other-port", nullptr},      // a frame of the second port
        {"top", "other", "javascript:", "asked-by-other", nullptr},  // asked by a page of the second port
        {"other", "-", "javascript:", "typed", "inner"},             // no page asked
        // A frame without a page counts by its maker's origin: refused to
        // the second port; then run for its maker's, in about:blank, which
        // also counts by its maker's origin.
        {"empty", "other", "javascript:", "empty-other", nullptr},
        {"empty", "top", "javascript:", "empty-same", "none"},
        {"empty", "other", "javascript:", "blank-other", nullptr},
        {"same", "other", "Javascript:", "same-from-other", nullptr},
    };
    std::string args;
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        std::string address =
            std::string(c.scheme) + "print('" + c.label + "', typeof where === 'string' ? where : 'none')";
        args += std::string(" --load ") + c.target + " " + c.from + " " + ShellQuote(address);
        if (c.where)
            expected.push_back(std::string(c.label) + " " + c.where);
    }
    int status = -1;
    std::vector<std::string> lines = Qvjs(PacedServer_Url(first, "/top.html"), args, "print('file', where);\n", &status);
    EXPECT_EQ(status, 0);
    expected.push_back("file top");
    EXPECT_EQ(lines, expected);
}

// A frame without a page: its document is held by the server when the
// requests come. A page of the second port is refused there (the frame
// counts by its maker's origin); its maker's page, and an address no page
// asked for, get about:blank first and run there.
TEST_F(PageScriptsTest, JavascriptAddressesIntoAFrameWhoseDocumentIsHeld)
{
    std::string other = PacedServer_Url(second, "/inner.html");
    WriteFile(root + "/top.html", "<html><body><script>var where = 'top';</script>\n"
                                  "<iframe name=\"other\" src=\"" + other + "\"></iframe>\n"
                                  "<iframe name=\"held\" src=\"held.html\"></iframe>\n"
                                  "<iframe name=\"kept\" src=\"kept.html\"></iframe>\n</body></html>\n");
    WriteFile(root + "/inner.html", "<html><body><script>var where = 'inner';</script></body></html>\n");
    for (const char *held : {"held.html", "kept.html"})
        WriteFile(root + "/" + held, "<html><body><script>var where = 'held';</script></body></html>\n");
    for (const char *held : {"/held.html", "/kept.html"})
        ASSERT_EQ(std::vector<std::string>{std::string("held ") + held},
                  LoopbackServer_Ask(&first, std::string("hold ") + held));
    struct Case {
        const char *target, *from, *label, *where;
    } cases[] = {
        {"held", "other", "held-other", nullptr},   // no page yet: counts by its maker's origin
        {"kept", "other", "kept-other", nullptr},
        {"held", "top", "held-top", "none"},        // about:blank first, then the script there
        {"kept", "-", "kept-typed", "none"},        // no page asked
    };
    std::string args = " --pending " + ShellQuote(PacedServer_Url(first, "/held.html")) + " --pending " +
                       ShellQuote(PacedServer_Url(first, "/kept.html"));
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        std::string address = std::string("javascript:print('") + c.label +
                              "', typeof where === 'string' ? where : 'none')";
        args += std::string(" --load ") + c.target + " " + c.from + " " + ShellQuote(address);
        if (c.where)
            expected.push_back(std::string(c.label) + " " + c.where);
    }
    int status = -1;
    std::vector<std::string> lines = Qvjs(PacedServer_Url(first, "/top.html"), args, "print('file', where);\n", &status);
    for (const char *held : {"/held.html", "/kept.html"})
        (void)LoopbackServer_Ask(&first, std::string("release ") + held);
    EXPECT_EQ(status, 0);
    expected.push_back("file top");
    EXPECT_EQ(lines, expected);
}

// A handler attribute's text in the markup has its character references
// decoded before it is compiled: quotes, ampersands and numeric references
// written as references run as the characters they stand for, and line
// ends stay line ends.
TEST_F(PageScriptsTest, HandlerAttributesRunTheirDecodedText)
{
    struct Case {
        const char *attribute;   // as written in the markup, between double quotes
        const char *printed;
    } cases[] = {
        {"print(&quot;quoted&quot;)", "quoted"},
        {"if (1 &amp;&amp; this.id) print('both')", "both"},
        {"print('&lt;p&gt;' + '&#65;&#x42;')", "<p>AB"},
        {"var a = 1&#10;a = a + 1&#10;print(a)", "2"},
        {"var b = 1\nprint(b + 2)", "3"},
        {"print('plain')", "plain"},
    };
    std::string page = "<html><body>\n", file;
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); i++) {
        page += "<input type=button id=b" + std::to_string(i) + " onclick=\"" + cases[i].attribute + "\">\n";
        file += "$id('b" + std::to_string(i) + "').click();\n";
        expected.push_back(cases[i].printed);
    }
    WriteFile(root + "/handlers.html", page + "</body></html>\n");
    int status = -1;
    std::vector<std::string> lines = Qvjs(PacedServer_Url(first, "/handlers.html"), "", file, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, expected);
}

}  // namespace

// The file's script waits for the page to apply its markup writes: qvjs
// steps the page between the script's slices (before, the read after an
// innerHTML write paused for ever).
TEST_F(PageScriptsTest, TheFileReadsWhatItsMarkupWritesMade)
{
    WriteFile(root + "/edit.html", "<html><body><div id=a>x</div></body></html>\n");
    int status = -1;
    std::vector<std::string> lines =
        Qvjs(PacedServer_Url(first, "/edit.html"), "",
             "var b = document.getElementById('a'); b.innerHTML = '<i>new</i><b>two</b>';"
             " print(b.firstChild.nodeName, b.childNodes.length, b.innerHTML);"
             " b.innerHTML = ''; print(b.firstChild, b.childNodes.length);",
             &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"I 2 <i>new</i><b>two</b>", "null 0"}));
}
