// cross_origin_test.cpp: the origin check end to end. qvjs --page loads a
// page of one loopback port that frames a page of another port (another
// origin) and one of its own; the file, run in the top page's realm,
// reaches both frames' windows through $frame(i).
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

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class CrossOriginTest : public ::testing::Test {
protected:
    std::string root;
    LoopbackServer first, second;   // two ports: two origins

    void SetUp() override
    {
        char folder[] = "/tmp/qv-cross-origin-XXXXXX";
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
    std::vector<std::string> Qvjs(const std::string &url, const std::string &file, int *status)
    {
        std::string script = root + "/file.js";
        WriteFile(script, file);
        std::string command = ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " + ShellQuote(url) +
                              " " + ShellQuote(script);
        return CommandLines(command, status);
    }
};

// Each probe prints its label and what it gave, or "threw NAME: MESSAGE".
TEST_F(CrossOriginTest, AnotherOriginsWindowOffersOnlyItsCrossOriginMembers)
{
    WriteFile(root + "/top.html", "<html><body><script>var where = 'top';</script>\n"
                                  "<iframe src=\"" + PacedServer_Url(second, "/inner.html") + "\"></iframe>\n"
                                  "<iframe src=\"inner.html\"></iframe>\n</body></html>\n");
    WriteFile(root + "/inner.html", "<html><body><p>inner</p><script>var secret = 'kept';</script></body></html>\n");
    struct Probe {
        const char *label, *expression, *outcome;
    } probes[] = {
        // The frame of the second port.
        {"added", "other.secret", "threw Error: operation is inhibited"},
        {"alert", "typeof other.alert", "threw Error: operation is inhibited"},
        {"alert-call", "other.alert('x')", "threw Error: operation is inhibited"},
        {"setTimeout", "typeof other.setTimeout", "threw Error: operation is inhibited"},
        {"add", "(other.more = 1)", "threw Error: operation is inhibited"},
        {"closed", "typeof other.closed", "boolean"},
        {"close", "typeof other.close", "function"},
        {"focus", "typeof other.focus", "function"},
        // The frame of the same port.
        {"same-added", "same.secret", "kept"},
        {"same-alert", "typeof same.alert", "function"},
        {"none", "typeof $frame(2)", "undefined"},
        // The top page's own window: its methods come from its prototype.
        {"top-alert", "typeof alert + ',' + (this.alert === alert) + ',' + typeof this.alert", "function,true,function"},
    };
    std::string file = "var other = $frame(0), same = $frame(1);\n";
    std::vector<std::string> expected;
    for (const Probe &p : probes) {
        file += std::string("try { print('") + p.label + "', " + p.expression + "); } catch (e) { print('" +
                p.label + "', 'threw ' + e.name + ': ' + e.message); }\n";
        expected.push_back(std::string(p.label) + " " + p.outcome);
    }
    int status = -1;
    std::vector<std::string> lines = Qvjs(PacedServer_Url(first, "/top.html"), file, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, expected);
}


// The frame elements give their frames' windows, the same objects the
// window's frames give; the document (the one its nodes name as their
// owner) only of a frame of the same origin.
TEST_F(CrossOriginTest, FrameElementsGiveTheirWindowsAndSameOriginDocuments)
{
    WriteFile(root + "/top.html", "<html><body><script>var where = 'top';</script>\n"
                                  "<iframe id=o src=\"" + PacedServer_Url(second, "/inner.html") + "\"></iframe>\n"
                                  "<iframe id=s src=\"inner.html\"></iframe><object id=ob></object>\n</body></html>\n");
    WriteFile(root + "/inner.html", "<html><body><p>inner</p><script>var secret = 'kept';</script></body></html>\n");
    struct Probe {
        const char *label, *expression, *outcome;
    } probes[] = {
        {"other-window", "$id('o').contentWindow === $frame(0)", "true"},
        {"other-document", "$id('o').contentDocument", "null"},
        {"same-window", "$id('s').contentWindow === $frame(1)", "true"},
        {"same-again", "$id('s').contentDocument === $id('s').contentDocument", "true"},
        {"same-owner", "var d = $id('s').contentDocument; d.getElementsByTagName('p')[0].ownerDocument === d", "true"},
        {"same-content", "$id('s').contentDocument.getElementsByTagName('p')[0].innerHTML", "inner"},
        {"same-type", "$id('s').contentDocument.nodeType", "9"},
        {"object", "$id('ob').contentWindow + ',' + $id('ob').contentDocument", "null,null"},
        {"unframed", "var f = $id('s').ownerDocument.createElement('iframe'); f.contentWindow + ',' + f.contentDocument",
         "null,null"},
    };
    std::string file;
    std::vector<std::string> expected;
    for (const Probe &p : probes) {
        file += std::string("try { print('") + p.label + "', eval(\"" + p.expression + "\")); } catch (e) { print('" +
                p.label + "', 'threw ' + e.name + ': ' + e.message); }\n";
        expected.push_back(std::string(p.label) + " " + p.outcome);
    }
    int status = -1;
    std::vector<std::string> lines = Qvjs(PacedServer_Url(first, "/top.html"), file, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, expected);
}

}  // namespace
