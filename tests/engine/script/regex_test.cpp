// Tests of the regular-expression engine: a table of patterns, flags and
// subjects whose exec results qvjs prints beside node's; the group page
// bound; backtracking that must end; the prefilter against plain attempts
// over random patterns; multi-byte characters in UTF-8 and Shift_JIS.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/script/script_regex.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Two routes lead to the engine. The peer tests turn rows of text into a script, run it as a file
// under node and under qvjs, and compare what the two print; a row has to print exactly one line
// in both, since output is paired with rows by position. The fixture tests call the engine in
// process: Compile gives a root kept in the fixture's store, Find searches with it and folds the
// match range and groups into one string to compare, and the test then releases the root. A root
// of 0 stands for a refused pattern.
struct Case {
    // Backslashes are read twice, by C++ and then by the script's string literal, so a regex
    // backslash takes four here: (a)\\\\1 reaches RegExp as (a)\1.
    const char *pattern;  // as a script string literal's contents
    const char *flags;
    const char *subject;
};

// Each row is checked against node; ES3 and current engines agree on them.
const Case kCases[] = {
    {"", "", "abc"},
    {"a|ab|abc", "", "abc"},
    {"ab|a|abc", "g", "abcab"},
    {"a*", "", "aaab"},
    {"a*?", "", "aaab"},
    {"a+?b", "", "aaab"},
    {"a{2}", "", "aaa"},
    {"a{2,3}?", "", "aaaa"},
    {"a{2,}", "", "aaaaa"},
    {"a{0}b", "", "ab"},
    {"a{x", "", "a{x"},
    {"x{1,y", "", "x{1,y"},
    {"(a)(b)?", "", "a"},
    {"(?:a|b)+c", "", "ababc"},
    {"(a|b)*c", "", "abac"},
    {"((a)|b)+", "", "ab"},
    {"(?=(a))a", "", "a"},
    {"(?!(a))b", "", "b"},
    {"a(?=b)", "", "acab"},
    {"a(?!b)", "", "abac"},
    {"(a)\\\\1", "", "aa"},
    {"(a\\\\1)", "", "a"},
    {"(a)\\\\2", "", "a\\u0002"},
    {"\\\\0", "", "a\\u0000"},
    {"\\\\101", "", "A"},
    {"[a-c]+", "", "xxabcd"},
    {"[^a-c]+", "", "abcxyz"},
    {"[\\\\d-z]+", "", "5-z"},
    {"[\\\\w.]+", "", "  a.b_c  "},
    {"[\\\\s\\\\S]", "", "\\n"},
    {"\\\\bfoo\\\\b", "", "a foo b"},
    {"\\\\Boo", "", "foo"},
    {"^b", "", "a\\nb"},
    {"^b", "m", "a\\nb"},
    {"a$", "", "a\\nb"},
    {"a$", "m", "a\\nb"},
    {".", "", "\\n\\ra"},
    {"ABC", "i", "xabcx"},
    {"[a-z]+", "i", "QRS1"},
    {"\\\\cJ", "", "\\n"},
    {"\\\\x41\\\\x4", "", "Ax4"},
    {"\\\\u0041", "", "A"},
    {"\\\\d\\\\D\\\\s\\\\S\\\\w\\\\W", "", "1a b_!"},
    {"x*", "g", "abc"},
    {"(a*)*b", "", "aaac"},
    {"(a|)*", "", "aa"},
    {"(a*)+", "", "b"},
    {"(\\\\d+)-(\\\\d+)", "g", "1-2 33-44"},
    {"(a)|(b)", "", "b"},
};

// Characters of a subject written as a string literal's contents.
int Length(const char *literal)
{
    int n = 0;
    for (const char *p = literal; *p; n++) {
        if (p[0] == '\\' && p[1] == 'u')
            p += 6;
        else if (p[0] == '\\')
            p += 2;
        else
            p++;
    }
    return n;
}

// Builds the script for one engine; the two differ only in how print is defined. For each match
// show gives the index and the escaped groups, so (a)(b)? on "a" prints 0:a|a| with the unmatched
// group empty. The test "i in m" keeps such groups from ending the loop early. An empty match
// moves lastIndex on by one, and the check against length stops the loop once it passes the end,
// because qvjs may still match there where node gives null. The limit of 20 bounds a search that
// fails to advance.
std::string Program(bool node)
{
    std::string js = node ? "var print = function (s) { console.log(s); };\n" : "";
    // Strings and arrays are built by concatenation only, so the program
    // needs nothing beyond RegExp itself.
    js += "function show(re, s, length) {\n"
          "  var out = '', m, n = 0;\n"
          "  while ((m = re.exec(s)) !== null && n++ < 20) {\n"
          "    var parts = m.index + ':';\n"
          "    for (var i = 0; m[i] !== undefined || i in m; i++)\n"
          "      parts += (i ? '|' : '') + (m[i] === undefined ? '' : escape(m[i]));\n"
          "    out += (out ? ' ' : '') + parts;\n"
          "    if (!re.global) break;\n"
          "    if (m[0] === '') re.lastIndex = re.lastIndex + 1;\n"
          "    if (re.lastIndex > length) break;\n"
          "  }\n"
          "  return out ? out : 'null';\n"
          "}\n";
    // Each row has its own try, so a pattern that throws prints the error's name as its single
    // line and the rows after it still run.
    for (const Case &c : kCases)
        js += std::string("try { print(show(new RegExp(\"") + c.pattern + "\", \"" + c.flags + "\"), \"" +
              c.subject + "\", " + std::to_string(Length(c.subject)) + ")); } catch (e) { print(e.name); }\n";
    return js;
}

// The name becomes part of the file name, so programs whose files should both survive need
// different names. Error output is merged into the result and shows up in the comparison.
std::string RunFile(const std::string &command, const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/regex_" + name + ".js";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command reads it. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    int status = -1;
    std::string out = CommandOutput(command + " " + path + " 2>&1", &status);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_EQ(0, status) << out;
    return out;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n"
    // gives a, an empty line and b.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(RegexPeer, ExecResultsEqualNodes)
{
    int node_status = -1;
    CommandOutput("node --version", &node_status);
    ASSERT_EQ(0, node_status) << "node (Debian package nodejs) is the oracle of this test";
    std::vector<std::string> ours = Lines(RunFile(TestPaths_Tools() + "/qvjs", "ours", Program(false)));
    std::vector<std::string> theirs = Lines(RunFile("node", "node", Program(true)));
    // Both counts are checked before the loop, which uses one index for the table and both
    // outputs.
    ASSERT_EQ(sizeof kCases / sizeof kCases[0], theirs.size());
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(theirs[i], ours[i]) << "/" << kCases[i].pattern << "/" << kCases[i].flags << " on \""
                                      << kCases[i].subject << "\"";
}

// Syntax: what compiles and what is refused.
TEST(RegexPeer, SyntaxErrorsEqualNodes)
{
    const char *patterns[] = {"a{3,2}", "*a", "a**", "(a", "a)", "[a", "[z-a]", "(?x)",
                              "a\\\\", "{2}", "[^]]", "a{2,3}", "[\\\\d-]", "(?:a)"};
    std::string ours = "", theirs = "";
    for (const char *p : patterns) {
        ours += std::string("try { new RegExp(\"") + p + "\"); print('ok'); } catch (e) { print(e.name); }\n";
        theirs += std::string("try { new RegExp(\"") + p + "\"); console.log('ok'); } catch (e) { console.log(e.name); }\n";
    }
    // The outputs are compared as whole texts, so the position of a differing line tells which
    // pattern it belongs to.
    EXPECT_EQ(RunFile("node", "syntax_node", theirs), RunFile(TestPaths_Tools() + "/qvjs", "syntax_ours", ours));
}

class RegexEngineTest : public EngineTest {
protected:
    RegExpStore store{};
    void TearDown() override
    {
        RegExp_FreeStore(&store);
        EngineTest::TearDown();
    }
    // Returns 0 when the pattern is refused. Flags are applied only to a root that exists, after
    // its tree has been checked. The caller releases the root.
    int32_t Compile(const std::string &p, int32_t charset = CHARSET_WINDOWS_1252, int32_t flags = 0)
    {
        int32_t left, status;
        int32_t root = RegExp_Compile(&store, p.data(), (int32_t)p.size(), charset, -1, nullptr, &left, &status);
        if (root) {
            EXPECT_TRUE(RegExp_CheckTree(&store, root));
            RegExp_SetFlags(&store, root, flags);
        }
        return root;
    }
    // "start,end" of the first match, "none", or "oom".
    std::string Find(int32_t root, const std::string &text, int32_t charset = CHARSET_WINDOWS_1252,
                     int use_prefilter = 1)
    {
        RegExpMatchResult r;
        EXPECT_TRUE(RegExp_NewResult(&r, &store, root));
        int32_t offset = 0;
        int32_t start = RegExp_Search(&store, root, text.data(), (int32_t)text.size(), &offset, charset, &r,
                                      use_prefilter);
        // After a match offset holds the end of the match in bytes, so "0,2" covers bytes 0 and 1.
        std::string out = start == RX_NO_MATCH ? "none" : start == RX_OUT_OF_MEMORY ? "oom"
                        : std::to_string(start) + "," + std::to_string(offset);
        // Slot 0 is skipped; each later slot is added as ;start+length. Without a match no slots
        // are read.
        for (int32_t k = 1; start >= 0 && k < r.slot_count; k++)
            out += ";" + std::to_string(r.slots[k].start) + "+" + std::to_string(r.slots[k].length);
        RegExp_FreeResult(&r);
        return out;
    }
};

std::string Groups(int n)
{
    std::string p;
    for (int i = 0; i < n; i++)
        p += "(a)";
    return p;
}

TEST_F(RegexEngineTest, GroupsBeyondOnePageCompileButNeverMatch)
{
    // The text must hold at least RX_MAX_GROUPS letters, as each group consumes one.
    std::string text(520, 'a');
    int32_t fits = Compile(Groups(RX_MAX_GROUPS));
    ASSERT_NE(0, fits);
    // Five characters are "0," and a three-digit end, so this comparison relies on RX_MAX_GROUPS
    // having three digits. The slots that follow are cut off.
    EXPECT_EQ("0," + std::to_string(RX_MAX_GROUPS), Find(fits, text).substr(0, 5));
    int32_t over = Compile(Groups(RX_MAX_GROUPS + 1));
    ASSERT_NE(0, over);
    EXPECT_EQ("oom", Find(over, text));
    // Even a text too short to match gives "oom" rather than "none": the group count decides, not
    // the text.
    EXPECT_EQ("oom", Find(over, ""));
    RegExp_Release(&store, fits);
    RegExp_Release(&store, over);
}

TEST_F(RegexEngineTest, HeavyBacktrackingEnds)
{
    int32_t root = Compile("(a*)*b");
    EXPECT_EQ("none", Find(root, "aaaaaaaaaaaac"));
    RegExp_Release(&store, root);
    root = Compile("(a|)*c");
    // The group keeps the second a, at 1 with length 1. An empty pass of the loop at 2 must
    // neither repeat forever nor replace that capture.
    EXPECT_EQ("0,3;1+1", Find(root, "aac"));
    RegExp_Release(&store, root);
}

TEST_F(RegexEngineTest, MultiByteCharactersAreWhole)
{
    // é is C3 A9 in UTF-8; ア is 83 41 in Shift_JIS (its trail byte is 'A').
    int32_t dot = Compile(".", CHARSET_UTF8);
    EXPECT_EQ("0,2", Find(dot, "\xC3\xA9x", CHARSET_UTF8));
    int32_t not_a = Compile("[^a]", CHARSET_UTF8);
    // Offsets count bytes, not characters: the single character after the a spans 1 to 3.
    EXPECT_EQ("1,3", Find(not_a, "a\xC3\xA9", CHARSET_UTF8));
    int32_t word = Compile("\\w", CHARSET_UTF8);
    EXPECT_EQ("2,3", Find(word, "\xC3\xA9z", CHARSET_UTF8));
    int32_t sjis_a = Compile("A", CHARSET_SHIFT_JIS);
    EXPECT_EQ("none", Find(sjis_a, "\x83\x41", CHARSET_SHIFT_JIS));
    // The literal is split because A is a hex digit and would otherwise be read as part of the
    // \x41 escape.
    EXPECT_EQ("2,3", Find(sjis_a, "\x83\x41" "A", CHARSET_SHIFT_JIS));
    int32_t sjis_dot = Compile(".", CHARSET_SHIFT_JIS);
    EXPECT_EQ("0,2", Find(sjis_dot, "\x83\x41", CHARSET_SHIFT_JIS));
    // Reading only the byte before offset 2 would see the trail byte 41, a word character, and
    // find no boundary there. The match at 2 shows that the whole preceding character is
    // considered.
    int32_t boundary = Compile("\\bA", CHARSET_SHIFT_JIS);
    EXPECT_EQ("2,3", Find(boundary, "\x83\x41" "A", CHARSET_SHIFT_JIS));
    for (int32_t r : {dot, not_a, word, sjis_a, sjis_dot, boundary})
        RegExp_Release(&store, r);
}

// Where the engine's rules differ from current engines: a back-reference
// to a group not opened yet is an octal escape, ']' first in a class is a
// member, \c before a non-letter is the letter c, a range ending in a set
// escape is refused.
TEST_F(RegexEngineTest, OwnRulesWhereEnginesDiffer)
{
    // These patterns go straight to Compile without a script literal in between, so a regex
    // backslash takes two here, not four.
    struct Row { const char *pattern, *text, *found; } rows[] = {
        {"\\1(a)", "\x01" "a", "0,2;1+1"},
        {"[]a]", "]", "0,1"},
        {"[]a]", "a", "0,1"},
        {"\\c1", "c1", "0,2"},
        {"\\cJ", "\n", "0,1"},
        {"(a)\\2", "a\x02", "0,2;0+1"},
    };
    for (const Row &r : rows) {
        int32_t root = Compile(r.pattern);
        ASSERT_NE(0, root) << r.pattern;
        EXPECT_EQ(r.found, Find(root, r.text)) << r.pattern;
        RegExp_Release(&store, root);
    }
    // In [^] the bracket counts as a member, which leaves the class unclosed.
    for (const char *bad : {"[a-\\d]", "[^]", "a{2,1}"})
        EXPECT_EQ(0, Compile(bad)) << bad;
}

// Random patterns from a small grammar over random texts: the prefilter
// never changes a result.
TEST_F(RegexEngineTest, PrefilterChangesNoResult)
{
    // A fixed seed, and remainders instead of library distributions, give the same patterns and
    // texts on every run.
    std::mt19937 random(83);
    const char *atoms[] = {"a", "b", "ab", "ba", "c", ".", "[ab]", "\\d", "x"};
    const char *quantifiers[] = {"", "", "*", "+", "?", "{2}", "{0,1}"};
    int matched = 0;
    for (int round = 0; round < 400; round++) {
        std::string p;
        int terms = 1 + (int)(random() % 4);
        for (int t = 0; t < terms; t++) {
            // Shapes 0 to 2 wrap the atom in a group or a lookahead; 3 to 5, half the draws, leave
            // it plain.
            int shape = (int)(random() % 6);
            std::string atom = atoms[random() % 9];
            if (shape == 0)
                atom = "(" + atom + "|" + atoms[random() % 9] + ")";
            else if (shape == 1)
                atom = "(?!" + atom + ")";
            else if (shape == 2)
                atom = "(?=" + atom + ")";
            // The quantifier binds to the last element only: ab with {2} means abb. Lookaheads can
            // be quantified too, and the assertion below requires those patterns to compile.
            p += atom + quantifiers[random() % 7];
        }
        std::string text;
        // Lengths run from 0 to 11, so empty texts occur.
        int length = (int)(random() % 12);
        for (int i = 0; i < length; i++)
            text += "abc1x"[random() % 5];
        int32_t root = Compile(p, CHARSET_WINDOWS_1252, (random() % 2) ? REGEXP_IGNORE_CASE : 0);
        ASSERT_NE(0, root) << p;
        std::string with = Find(root, text, CHARSET_WINDOWS_1252, 1);
        // The strings hold the groups as well as the range, so a capture that differs fails too.
        EXPECT_EQ(Find(root, text, CHARSET_WINDOWS_1252, 0), with) << "/" << p << "/ on " << text;
        matched += with != "none";
        RegExp_Release(&store, root);
    }
    // Of 400 rounds at least 51 must match and at least 11 must not; otherwise the comparison
    // would say little about one of the two outcomes.
    EXPECT_GT(matched, 50);
    EXPECT_LT(matched, 390);
}

}  // namespace
