// crawler_robots_test.cpp: robots.txt records and decisions. Rows whose
// allow and disallow rules do not overlap are answered by Python's
// urllib.robotparser; rows where they overlap (or where the text passes
// the read bound) follow the longest-match rule and give their answer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/crawler_robots.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Feeds robots.txt texts to Robots_Parse and compares the decisions of Robots_IsAllowed with a
// second opinion. Rows() supplies a text, a path and, where the Python parser would judge by
// another rule, a fixed answer. The main test writes the rows to a question file, runs the Python
// helper once and matches its output lines to the rows by index. A separate test fills a site
// beyond its rule limit. A RobotsSite starts zeroed, is parsed once and must be freed with
// Robots_FreeSite.
struct RobotsRow {
    const char *what;
    std::string text;
    const char *path;
    int own;   // -1: ask Python; else the answer (1 allowed, 0 refused) by longest match
};

class RobotsTest : public EngineTest {};

// Returns at least ROBOTS_TEXT_MAX bytes of whole comment lines, which add no rule of their own.
// Anything appended after it therefore starts past the read bound.
std::string Padding()
{
    std::string pad;
    while (pad.size() < (size_t)ROBOTS_TEXT_MAX)
        pad += "# padding line that keeps the rules below beyond the read bound\n";
    return pad;
}

std::vector<RobotsRow> Rows()
{
    const std::string two = "User-agent: *\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n";
    const std::string own = "User-agent: *\nDisallow: /\n\nUser-agent: Quorvel\nDisallow: /private\n";
    const std::string comments = "# hello\nUser-agent: * # all\n# between\nDisallow: /c # why\n";
    const std::string crlf = "User-agent: *\r\nDisallow: /crlf\r\n\r\nUser-agent: *\r\nDisallow: /second\r\n";
    const std::string overlap = "User-agent: *\nDisallow: /a\nAllow: /a/b\n";
    const std::string reverse = "User-agent: *\nAllow: /p\nDisallow: /p/q\n";
    const std::string late = "User-agent: *\nDisallow: /early\n" + Padding() + "Disallow: /late\n";
    // The two lines in front take 26 bytes, the padding ROBOTS_TEXT_MAX - 40 and the line break 1,
    // so 13 bytes remain before the bound: "Allow: /wide-". If that stump were kept as a rule, it
    // would be longer than "/" and would allow the path, so the expected answer 0 proves it is
    // dropped.
    const std::string cut = "User-agent: *\nDisallow: /\n" + Padding().substr(0, ROBOTS_TEXT_MAX - 40) +
                            "\nAllow: /wide-open-path-cut-by-the-bound\n";
    return {
        {"star record /a", two, "/a/x", -1},
        {"other agent's /b", two, "/b", -1},
        {"own record: its rule", own, "/private/y", -1},
        {"own record replaces star", own, "/x", -1},
        {"names in any case", "USER-AGENT: QUORVEL\nDISALLOW: /x\n", "/x", -1},
        {"empty disallow", "User-agent: *\nDisallow:\n", "/anything", -1},
        {"comments kept out", comments, "/c", -1},
        {"comments: other path", comments, "/d", -1},
        {"CR-only lines", "User-agent: *\rDisallow: /cr\r", "/cr/1", -1},
        {"CR LF lines", crlf, "/crlf", -1},
        {"second star record unused", crlf, "/second", -1},
        {"query in the rule", "User-agent: *\nDisallow: /search?q=\n", "/search?q=x", -1},
        {"query: bare path", "User-agent: *\nDisallow: /search?q=\n", "/search", -1},
        {"rules before any agent", "Disallow: /x\nUser-agent: *\nDisallow: /y\n", "/x", -1},
        {"rules after the agent", "Disallow: /x\nUser-agent: *\nDisallow: /y\n", "/y", -1},
        {"agents grouped", "User-agent: a\nUser-agent: *\nDisallow: /g\n", "/g", -1},
        {"empty line between agent and rules", "User-agent: *\n\nDisallow: /z\n", "/z", -1},
        {"agent after rules starts a record", "User-agent: *\nDisallow: /one\nUser-agent: zz\nDisallow: /two\n", "/two", -1},
        {"agent after rules: first record", "User-agent: *\nDisallow: /one\nUser-agent: zz\nDisallow: /two\n", "/one", -1},
        {"no record applies", "User-agent: other\nDisallow: /\n", "/", -1},
        {"case-sensitive paths", "User-agent: *\nDisallow: /Case\n", "/case", -1},
        {"overlap: longer allow wins", overlap, "/a/b/c", 1},
        {"overlap: disallow elsewhere", overlap, "/a/c", 0},
        {"overlap: longer disallow wins", reverse, "/p/q/r", 0},
        {"overlap: shorter allow", reverse, "/p/x", 1},
        {"bound: rule before it", late, "/early", 0},
        {"bound: rule past it ignored", late, "/late", 1},
        {"bound: line cut by it dropped", cut, "/wide-open-path-cut-by-the-bound", 0},
    };
}

TEST_F(RobotsTest, RecordsAndDecisions)
{
    std::vector<RobotsRow> rows = Rows();
    std::string questions = TestHost_TempDir() + "/robots_questions.txt";
    {
        // The block closes the stream, so the questions are on disk before Python reads them.
        std::ofstream out(questions);
        // The text goes out in hex because its line breaks would split the question line. Rows
        // with their own answer send an empty text, which still yields one output line and keeps
        // the answers aligned with the rows.
        for (const RobotsRow &r : rows)
            out << HexOf(r.own < 0 ? r.text : std::string()) << " Quorvel " << r.path << "\n";
    }
    std::vector<std::string> answers =
        CommandLines("/usr/bin/python3 " + TestPaths_Source() + "/tests/data/robots/can_fetch.py " + questions);
    // The loop indexes answers by row, so a helper that failed or printed too little has to end
    // the test here.
    ASSERT_EQ(rows.size(), answers.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const RobotsRow &r = rows[i];
        SCOPED_TRACE(r.what);
        RobotsSite site{};
        // A zeroed site has no rules yet, and that must be told apart from a site that allows the
        // path.
        EXPECT_EQ(ROBOTS_NOT_READ, Robots_IsAllowed(&site, r.path, (int32_t)strlen(r.path)));
        ASSERT_EQ(1, Robots_Parse(&site, r.text.data(), (int64_t)r.text.size()));
        EXPECT_TRUE(Robots_CheckSite(&site));
        // Robots_IsAllowed returns 0 for an allowed path and a nonzero value otherwise, hence the
        // comparison.
        int allowed = Robots_IsAllowed(&site, r.path, (int32_t)strlen(r.path)) == 0;
        int expected = r.own >= 0 ? r.own : answers[i] == "1";
        EXPECT_EQ(expected, allowed);
        Robots_FreeSite(&site);
    }
}

// More rules than a site keeps: the first ones stay, the rest are skipped.
TEST_F(RobotsTest, RulesPerSiteBounded)
{
    // The slash after each number keeps /r1/ from also matching /r10/, so each path is covered by
    // one rule.
    std::string text = "User-agent: *\n";
    for (int i = 0; i < ROBOTS_RULES_MAX + 50; i++)
        text += "Disallow: /r" + std::to_string(i) + "/\n";
    RobotsSite site{};
    ASSERT_EQ(1, Robots_Parse(&site, text.data(), (int64_t)text.size()));
    EXPECT_EQ(ROBOTS_RULES_MAX, site.count);
    EXPECT_EQ(-1, Robots_IsAllowed(&site, "/r0/x", 5));
    // The loop did write a rule for this number, as it runs up to ROBOTS_RULES_MAX + 49. The path
    // is allowed only because that rule was skipped.
    std::string past = "/r" + std::to_string(ROBOTS_RULES_MAX + 10) + "/";
    EXPECT_EQ(0, Robots_IsAllowed(&site, past.data(), (int32_t)past.size()));
    Robots_FreeSite(&site);
}

}  // namespace
