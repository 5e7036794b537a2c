// plugin_members_pages_test.cpp: a plug-in's members end to end through
// qvjs --page with its in-process plug-in (--fake-plugin): reads, writes,
// `in`, calls, the member-list object of class 22, and what is left once
// the instance has gone (its second list is freed then: a use of it is
// a use of freed memory, which the sanitizer build reports). The same run
// with a collection before every object allocation gives the same lines.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/command_output.h"
#include "support/scratch_folder.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

const char *const kType = "application/x-qv-members";

const char *const kPage =
    "<html><body><embed id=\"p\" type=\"application/x-qv-members\" src=\"movie.bin\">"
    "<object id=\"o\" data=\"x.unknown\" type=\"application/x-none\" width=\"10\"></object>"
    "<script>var ready = 1;</script></body></html>";

struct Case {
    const char *expression, *outcome;
};

// Read while the instance lives.
const Case kLive[] = {
    {"p.caption", "fake"},
    {"p.volume", "3"},
    {"(p.volume = 7, p.volume)", "7"},
    {"typeof p.child", "object"},
    {"p.child === p.child", "true"},
    {"String(p.child)", "[object Object]"},
    {"p.child.inner", "in"},
    {"(p.child.inner = 'x y', p.child.inner)", "x y"},
    {"(p.child.extra = 1, p.child.extra)", "undefined"},
    {"(p.child.ping = 5, typeof p.child.ping)", "function"},
    {"p.child.ping === p.child.ping", "true"},
    {"['inner' in p.child, 'ping' in p.child, 'echo' in p.child, 'x' in p.child].join()", "true,true,false,false"},
    {"p.child.hasOwnProperty('ping')", "true"},
    {"p.echo(1, 2.5, 'x', null)", "1|2.5|x|null"},
    {"p.script('1+1')", "2"},
    {"p.child.ping(1, 'a')", "pong:1|a"},
    {"p.child.ping(p.child.inner, p.child.ping(3))", "pong:x y|pong:3"},
    {"p.child.ping.call(p, 1)", "undefined"},
    {"p.echo.call(p.child, 1)", "undefined"},
    {"p.child.ping.call({}, 1)", "undefined"},
    {"o.echo", "undefined"},
    {"o.width", "10"},
};

// Read after $pluginGone(), with kept = p.child and f = kept.ping taken before.
const Case kGone[] = {
    {"typeof kept", "object"},
    {"kept.inner", "undefined"},
    {"kept.ping", "undefined"},
    {"'inner' in kept", "false"},
    {"(kept.inner = 5, kept.inner)", "undefined"},
    {"f.call(kept, 2)", "undefined"},
    {"typeof f", "function"},
    {"String(kept)", "[object Object]"},
    {"p.child", "undefined"},
    {"p.echo", "undefined"},
    {"p.id", "p"},
};

std::string Quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "'";
}

class PluginMembersPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path.empty());
    }
    ScratchFolder scratch{"qv-plugin"};
};

TEST_F(PluginMembersPagesTest, MembersAndMemberListObjects)
{
    std::string script =
        "var p = document.getElementById('p'), o = document.getElementById('o');\n"
        "function show(e) { var r; try { r = String(eval(e)); } catch (x) { r = 'threw ' + x.name; }"
        " print(e + ' => ' + r); }\n";
    std::vector<std::string> expected;
    for (const Case &c : kLive) {
        script += "show(" + Quoted(c.expression) + ");\n";
        expected.push_back(std::string(c.expression) + " => " + c.outcome);
    }
    script += "var kept = p.child, f = kept.ping;\n$pluginGone();\n";
    for (const Case &c : kGone) {
        script += "show(" + Quoted(c.expression) + ");\n";
        expected.push_back(std::string(c.expression) + " => " + c.outcome);
    }
    std::string url = "file://" + scratch.Write("page.html", kPage);
    std::string run = scratch.Write("run.js", script);
    for (const char *extra : {"", " --gc-every"}) {
        int status = -1;
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + extra + " --timeout 120 --page " +
                             ShellQuote(url) + " --fake-plugin " + kType + " " + ShellQuote(run) + " 2>&1",
                         &status);
        EXPECT_EQ(0, status) << extra;
        EXPECT_EQ(expected, lines) << extra;
    }
}

}  // namespace
