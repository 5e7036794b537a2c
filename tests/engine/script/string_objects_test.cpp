// string_objects_test.cpp: String objects and String.prototype's methods,
// run through qvjs: the edge cases as a table, ASCII methods beside node,
// and a fixture of mixed text in UTF-8, Shift_JIS and EUC-JP beside Python
// (the decoded text) and iconv (the UCS-2 codes).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

struct Row {
    const char *expression;
    const char *expected;  // print's line
};

std::string WriteFile(const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/strings_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Qvjs(const std::string &arguments, int *status)
{
    return CommandOutput(TestPaths_Tools() + "/qvjs " + arguments + " 2>&1", status);
}

// Each row's expression printed on its own line, a thrown value as
// "throws NAME: MESSAGE".
std::string Program(const std::vector<Row> &rows)
{
    std::string js;
    for (const Row &row : rows)
        js += std::string("try { print(") + row.expression + "); } catch (e) { print('throws ' + e); }\n";
    return js;
}

void ExpectRows(const std::vector<Row> &rows, const std::string &options = "")
{
    int status = -1;
    std::vector<std::string> out = Lines(Qvjs(options + " " + WriteFile("rows.js", Program(rows)), &status));
    EXPECT_EQ(0, status);
    ASSERT_EQ(rows.size(), out.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(rows[i].expected, out[i]) << rows[i].expression;
}

TEST(StringObjects, EdgeCases)
{
    ExpectRows({
        {"'abc'.charAt(-1) + '|' + 'abc'.charAt(3) + '|' + 'abc'.charAt(NaN)", "||a"},
        {"'abc'.charCodeAt(-1) + ' ' + 'abc'.charCodeAt(3) + ' ' + 'abc'.charCodeAt(1)", "NaN NaN 98"},
        {"'abc'.indexOf('') + ' ' + 'abc'.indexOf('', 99) + ' ' + 'abc'.lastIndexOf('')", "0 3 3"},
        {"'abca'.lastIndexOf('a', -5) + ' ' + 'abca'.lastIndexOf('a', NaN) + ' ' + 'abca'.indexOf('a', 1)", "0 3 3"},
        {"['abcde'.slice(-2), 'abcde'.slice(2, -1), 'abcde'.substring(4, 1), 'abcde'.substring(-3, 2)].join()",
         "de,cd,bcd,ab"},
        {"['abcde'.substr(-3, 2), 'abcde'.substr(-9, 2), 'abcde'.substr(1), '[' + 'abcde'.substr(1, -1) + ']'].join()",
         "cd,ab,bcde,[]"},
        {"'abcde'.slice(1, Infinity) + ' ' + 'abcde'.substring(NaN, 2) + ' ' + 'abcde'.slice(-Infinity, 2)", "bcde ab ab"},
        {"[new String('abc')[1], new String('abc')[5], new String('abc')['01'], new String('abc')[-1]].join()",
         "b,,,3"},
        {"(function () { var o = new String('abc'); o.length = 7; return o.length; })()", "3"},
        {"(function () { var o = new String('abc'); return delete o.length; })()", "false"},
        {"['abc'.localeCompare('abd') < 0, 'b'.localeCompare('a') > 0, 'a'.localeCompare('a')].join()",
         "true,true,0"},
        {"'[' + String.fromCharCode() + ']' + String.fromCharCode(65.9, 66) + String.fromCharCode(65601)", "[]ABA"},
        // Quotes in the attribute argument are written as &quot;.
        {"'x'.anchor('a\"b')", "<a name=\"a&quot;b\">x</a>"},
        {"'x'.link('\"\"') + 'y'.fontcolor('r\"') + 'z'.fontsize('\"3')",
         "<a href=\"&quot;&quot;\">x</a><font color=\"r&quot;\">y</font><font size=\"&quot;3\">z</font>"},
        {"'x'.anchor()", "<a name=\"undefined\">x</a>"},
        {"'\"'.big() + 'a'.blink() + 'a'.bold() + 'a'.fixed() + 'a'.italics() + 'a'.small()",
         "<big>\"</big><blink>a</blink><b>a</b><tt>a</tt><i>a</i><small>a</small>"},
        {"'a'.strike() + 'a'.sub() + 'a'.sup()", "<strike>a</strike><sub>a</sub><sup>a</sup>"},
        {"String.prototype.toString.call(new Object())", "throws TypeError: Object is used with an inappropriate method."},
        {"String.prototype.valueOf.call({})", "throws TypeError: Object is used with an inappropriate method."},
        {"'[' + String() + ']' + String(null) + ' ' + typeof new String('a') + ' ' + typeof String(1)",
         "[]null object string"},
        {"'a'.concat(1, null, undefined, {})", "a1nullundefined[object Object]"},
        {"String.prototype.charAt.call({toString: function () { return '12345'; }}, 2) + String.prototype.slice.call([1, 2], 1)",
         "3,2"},
        {"'AbC d'.toUpperCase() + 'AbC d'.toLowerCase() + 'x'.toLocaleUpperCase() + 'Y'.toLocaleLowerCase()",
         "ABC Dabc dXy"},
        {"String.length + ' ' + 'x'.substr.length + ' ' + 'x'.concat.length + ' ' + String.fromCharCode.length", "1 2 1 1"},
        {"String.prototype.length + ' ' + typeof String.prototype + ' ' + Object.prototype.toString.call('')",
         "0 object [object String]"},
        // A conversion through script that leaves undefined in the end slot
        // still counts as a given end (0), not a missing one.
        {"'[' + 'abc'.slice(0, {valueOf: function () {}}) + ']'", "[]"},
        // A property given to a primitive's wrapper does not come back.
        {"(function () { var s = 'ab'; s.x = 1; return s.x + ' ' + s.length; })()", "undefined 2"},
        {"(function () { var s = 'ab'; s.charAt(0); s.y = 2; s.charAt(1); return s.y; })()", "undefined"},
    });
}

// A replaced toString or valueOf on any String object makes String objects
// convert through script from then on.
TEST(StringObjects, ReplacedConversionRunsScript)
{
    ExpectRows({
        {"new String('a') + '|' + (new String('b') == 'b')", "a|true"},
        {"(String.prototype.valueOf = function () { return 'V'; }, new String('a') + '')", "V"},
        {"new String('c') == 'V'", "true"},
    });
}

bool HaveNode()
{
    int status = -1;
    CommandOutput("node --version", &status);
    return status == 0;
}

// String methods on ASCII text beside node. Where the Parts and current
// engines differ, the row is left out and listed here: str[-1] is the
// length here; localeCompare's magnitude (only its sign is compared); the
// HTML methods escape '"' (node does too, by the later edition).
TEST(StringObjects, AsciiMethodsAgreeWithNode)
{
    ASSERT_TRUE(HaveNode()) << "node (Debian package nodejs) is the oracle of this test";
    const char *const expressions[] = {
        "'hello world'.length",
        "'hello'.charAt(1) + 'hello'.charAt(4.7) + 'hello'.charAt(-0.5) + 'hello'.charAt(5)",
        "'hello'.charCodeAt(0) + ',' + 'hello'.charCodeAt(10) + ',' + 'hello'.charCodeAt('1')",
        "'abcabc'.indexOf('c') + ',' + 'abcabc'.indexOf('c', 3) + ',' + 'abcabc'.indexOf('x') + ',' + 'abcabc'.indexOf('c', -5)",
        "'abcabc'.lastIndexOf('c') + ',' + 'abcabc'.lastIndexOf('c', 4) + ',' + 'abcabc'.lastIndexOf('a', 0) + ',' + 'abcabc'.lastIndexOf('bc', 100)",
        "'abc'.indexOf('abcd') + ',' + 'aaa'.lastIndexOf('aa') + ',' + 'aaa'.indexOf('aa', 2)",
        "'0123456789'.slice(3) + ',' + '0123456789'.slice(-3, -1) + ',' + '0123456789'.slice(8, 2) + ',' + '0123456789'.slice('2', '4')",
        "'0123456789'.substring(7, 2) + ',' + '0123456789'.substring(-1, 3) + ',' + '0123456789'.substring(4, NaN) + ',' + '0123456789'.substring(2, 1e10)",
        "'0123456789'.substr(2, 3) + ',' + '0123456789'.substr(-4) + ',' + '0123456789'.substr(3, 0) + ',' + '0123456789'.substr(3, NaN) + ',' + '0123456789'.substr(8, 100)",
        "'Hello World 123'.toUpperCase() + '|' + 'Hello World 123'.toLowerCase()",
        "'a'.concat('b', 2, true, null) + '|' + ''.concat() + '|' + 'x'.concat([1, 2])",
        "String.fromCharCode(72, 105, 33, 65536 + 65, -65471)",
        "String(123) + String(true) + String(undefined) + String(-0) + String(1e21)",
        "new String('xyz').length + ',' + new String('xyz').valueOf() + ',' + typeof new String('').valueOf()",
        "'abc'.localeCompare('abc') + ',' + ('a'.localeCompare('b') < 0) + ',' + ('b'.localeCompare('a') > 0)",
        "'abc'[0] + 'abc'[2] + 'abc'['1'] + typeof 'abc'[3]",
        "'abc'.charAt() + 'abc'.indexOf() + 'undefined'.indexOf()",
        "String.prototype.indexOf.call({toString: function () { return '12345'; }}, 34) + ',' + String.prototype.toUpperCase.call([true])",
        "'a,b'.length + 'x'.slice().length + 'xyz'.substring().length",
    };
    std::string js;
    for (const char *e : expressions)
        js += std::string("print(") + e + ");\n";
    std::string file = WriteFile("node.js", js);
    int ours_status = -1, node_status = -1;
    std::vector<std::string> ours = Lines(Qvjs(file, &ours_status));
    std::vector<std::string> node = Lines(CommandOutput(
        "node " + TestPaths_Source() + "/tests/tools/node_print_run.js " + file + " 2>&1", &node_status));
    EXPECT_EQ(0, ours_status);
    EXPECT_EQ(0, node_status);
    ASSERT_EQ(std::size(expressions), ours.size());
    ASSERT_EQ(ours.size(), node.size());
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(node[i], ours[i]) << expressions[i];
}

// The fixture in each charset: every line the script prints equals the
// oracle's (Python on the decoded text, iconv for the codes), byte for byte
// in that charset.
TEST(StringObjects, CharsetFixtureAgreesWithPythonAndIconv)
{
    int status = -1;
    CommandOutput("iconv --version", &status);
    ASSERT_EQ(0, status) << "iconv is the oracle of the character codes";
    const char *const codecs[] = {"utf_8", "shift_jis", "euc_jp"};
    for (const char *codec : codecs) {
        SCOPED_TRACE(codec);
        std::string script = TestHost_TempDir() + "/strings_fixture_" + codec + ".js";
        std::string expected = TestHost_TempDir() + "/strings_fixture_" + codec + ".txt";
        std::string charset = CommandLine("python3 " + TestPaths_Source() + "/tests/tools/string_charset_oracle.py " +
                                              codec + " " + script + " " + expected,
                                          &status);
        ASSERT_EQ(0, status);
        std::vector<std::string> want = Lines(ReadFile(expected));
        std::vector<std::string> got = Lines(Qvjs("--charset " + charset + " " + script, &status));
        EXPECT_EQ(0, status);
        ASSERT_GT(want.size(), 60u);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(want[i], got[i]) << "line " << i + 1;
    }
}

}  // namespace
