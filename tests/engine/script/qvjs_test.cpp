// qvjs_test.cpp: the qvjs tool's options and exit codes, and its --ops
// results beside node's over a grid of operands and every operator.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/status.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

std::string TempFile(const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/qvjs_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string Qvjs(const std::string &arguments, int *status, const std::string &errors = "/dev/null")
{
    return CommandOutput(TestPaths_Tools() + "/qvjs " + arguments + " 2>" + errors, status);
}

TEST(Qvjs, OptionsAndExitCodes)
{
    std::string ops = TempFile("ok.ops", "1 + 2\n# a comment\n\n- \"3\"\n");
    std::string bad = TempFile("bad.ops", "1 + 2 3\n");
    std::string unknown = TempFile("unknown.ops", "1 ** 2\n");
    struct Case {
        std::string arguments;
        int status;
        std::string out;
    } cases[] = {
        {"--ops " + ops, 0, "number:3\nnumber:-3\n"},
        {"--charset Shift_JIS --budget 50 --compat --no-asi --gc-every --move-every --ops " + ops, 0,
         "number:3\nnumber:-3\n"},
        {"--ops " + bad, 1, ""},
        {"--ops " + unknown, 1, ""},
        {"", 2, ""},
        {"--ops", 2, ""},
        {"--bogus " + ops, 2, ""},
        {"--budget 0 --ops " + ops, 2, ""},
        {"--budget 12x --ops " + ops, 2, ""},
        {"--ops --code " + ops, 2, ""},
        {"--ops " + ops + " " + ops, 2, ""},
        {"--charset no-such-charset --ops " + ops, 2, ""},
        {"--ops " + ops + ".missing", 2, ""},
        {ops, 1, ""},  // run mode: an ops file is no script (SyntaxError)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = -1;
        EXPECT_EQ(c.out, Qvjs(c.arguments, &status));
        EXPECT_EQ(c.status, status);
    }
    int status = -1;
    std::string errors = TestHost_TempDir() + "/qvjs_errors.txt";
    Qvjs("--ops " + bad, &status, errors);
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("qvjs: line 1: expected \"A OP B\" or \"OP A\"", line);
}

// An uncaught exception's line: an error by its name and message, any
// other object by what its toString gives, or its message when toString
// throws too, a primitive by its text (--each prints each file's line).
TEST(Qvjs, AnUncaughtValueIsPrintedAsItsText)
{
    const struct {
        const char *script, *line;
    } cases[] = {
        {"function T(m) { this.message = m; }\n"
         "T.prototype.toString = function () { return 'T: ' + this.message; };\n"
         "throw new T('boom');\n",
         "uncaught: T: boom"},
        {"throw {};", "uncaught: [object Object]"},
        {"throw [1, 2];", "uncaught: 1,2"},
        {"throw {message: 'm', toString: function () { throw 1; }};", "uncaught: m"},
        {"throw {toString: function () { return {}; }};", "uncaught: [object]"},
        {"throw new TypeError('t');", "uncaught: TypeError: t"},
        {"throw 'text';", "uncaught: text"},
    };
    std::string files;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        files += " " + TempFile("thrown" + std::to_string(i) + ".js", cases[i].script);
    int status = -1;
    std::string out = Qvjs("--each" + files, &status);
    EXPECT_EQ(0, status);
    size_t at = 0;
    for (const auto &c : cases) {
        size_t end = out.find('\n', at);
        ASSERT_NE(std::string::npos, end) << out;
        std::string line = out.substr(at, end - at);
        EXPECT_EQ(std::string("1\t") + c.line, line.substr(line.find('\t') + 1)) << c.script;
        at = end + 1;
    }
}

// A script that a fault stops exits 3 and names the cause on standard
// error with the status table's text: an endless loop takes too long once
// the run's time limit (lowered here) is spent.
TEST(Qvjs, AFaultThatStopsAScriptIsNamed)
{
    const struct {
        const char *name;
        const char *source;
        int32_t fault;
        const char *words;   // what the text must say
    } cases[] = {
        {"endless", "while (true) {}", ST_SCRIPT_TOO_LONG, "took too long"},
        {"endless-for", "var n = 0; for (;;) n++;", ST_SCRIPT_TOO_LONG, "took too long"},
        {"endless-calls", "function f() {} for (;;) f();", ST_SCRIPT_TOO_LONG, "took too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = TempFile(std::string(c.name) + ".js", c.source);
        std::string errors = TestHost_TempDir() + "/qvjs_" + c.name + ".err";
        int status = -1;
        EXPECT_EQ("", Qvjs("--time-limit 300 " + script, &status, errors));
        EXPECT_EQ(3, status);
        std::ifstream in(errors);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(std::string("fatal: ") + Status_Text(c.fault), line);
        EXPECT_NE(std::string::npos, line.find(c.words)) << line;
    }
}

// Long loops that real pages run finish: no count of steps ends them. The
// limit is lifted so that a slow machine cannot end them either.
TEST(Qvjs, LongLoopsFinish)
{
    const struct {
        const char *name;
        const char *source;
        const char *out;
    } cases[] = {
        {"long-loop", "var n = 0; for (var i = 0; i < 1500000; i++) n++; print(n);", "1500000\n"},
        {"nested-loops", "var n = 0; for (var i = 0; i < 1200; i++) for (var j = 0; j < 1200; j++) n++; print(n);",
         "1440000\n"},
        {"many-calls", "var n = 0; function f() { n++; } for (var i = 0; i < 1100000; i++) f(); print(n);",
         "1100000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = TempFile(std::string(c.name) + ".js", c.source);
        int status = -1;
        EXPECT_EQ(c.out, Qvjs("--time-limit 0 " + script, &status));
        EXPECT_EQ(0, status);
    }
}

// Recursion without end throws a RangeError the script can catch; the
// script goes on after it.
TEST(Qvjs, EndlessRecursionThrowsARangeError)
{
    const struct {
        const char *name;
        const char *source;
        const char *out;
    } cases[] = {
        {"caught", "function f() { return f() + 1; } try { f(); } catch (e) { print(e instanceof RangeError); }"
                   " print('after');",
         "true\nafter\n"},
        {"again", "var k = 0; function f() { f(); } for (var i = 0; i < 3; i++) try { f(); } catch (e) { k++; }"
                  " print(k);",
         "3\n"},
        {"constructor", "function F() { new F(); } try { new F(); } catch (e) { print(e.name); }", "RangeError\n"},
        {"finally", "var s = ''; function f() { try { f(); } finally { s = 'f'; } }"
                    " try { f(); } catch (e) { print(e.name, s); }",
         "RangeError f\n"},
        {"deep-but-bounded", "function d(n) { return n ? d(n - 1) + 1 : 0; } print(d(900));", "900\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = TempFile(std::string("rec-") + c.name + ".js", c.source);
        int status = -1;
        EXPECT_EQ(c.out, Qvjs(script, &status));
        EXPECT_EQ(0, status);
    }
    // Uncaught, it ends the script as any uncaught exception does.
    std::string script = TempFile("rec-uncaught.js", "function f() { f(); } f();");
    std::string errors = TestHost_TempDir() + "/qvjs_rec_uncaught.err";
    int status = -1;
    EXPECT_EQ("", Qvjs(script, &status, errors));
    EXPECT_EQ(1, status);
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(0u, line.find("uncaught: RangeError")) << line;
}

// Strings that grow without end meet a RangeError the script can catch
// once they would take their part of the heap's budget (lowered here: with
// 8 MB a string may take 1 MB); the script goes on.
TEST(Qvjs, StringsAreBoundedByTheHeapsBudget)
{
    const struct {
        const char *name;
        const char *source;
        const char *out;
    } cases[] = {
        {"doubled", "var s = 'x'; try { for (;;) s += s; } catch (e) { print(e instanceof RangeError, s.length); }",
         "true 1048576\n"},
        {"joined", "try { new Array(1000000).join('ab'); } catch (e) { print(e.name, e.message); }",
         "RangeError Invalid string length.\n"},
        {"replaced", "var s = 'x'; for (var i = 0; i < 19; i++) s += s;"
                     " try { s.replace(/x/g, 'xyz'); } catch (e) { print(e.name); } print(s.length);",
         "RangeError\n524288\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = TempFile(std::string("bound-") + c.name + ".js", c.source);
        int status = -1;
        EXPECT_EQ(c.out, Qvjs("--heap-limit 8192 --time-limit 0 " + script, &status));
        EXPECT_EQ(0, status);
    }
}

// Arrays whose elements grow without end meet a RangeError the script can
// catch once they would take their part of the heap's budget (lowered here:
// with 8 MB an array may hold some 5,900 elements); the catch runs, binds
// its variable and allocates, and the script goes on. A length alone takes
// no memory: new Array(4294967295) and a length of four thousand million
// stand, as do the Array length errors of lengths that are no array length.
TEST(Qvjs, ArraysAreBoundedByTheHeapsBudget)
{
    const struct {
        const char *name;
        const char *source;
        const char *out;
    } cases[] = {
        {"pushed",
         "var a = []; try { for (;;) a.push(1); } catch (e) { var seen = {name: e.name, length: a.length};"
         " print(e instanceof RangeError, e.message, seen.length > 4000); }"
         " a = null; var b = []; for (var i = 0; i < 4000; i++) b.push(i); print(b.length);",
         "true Invalid array length. true\n4000\n"},
        {"indexed", "var a = [], i = 0; try { for (;;) a[i++] = i; } catch (e) { print(e.name, a.length == i - 1); }",
         "RangeError true\n"},
        {"caught-inside", "function fill(a) { try { for (;;) a.push({}); } catch (inner) { return inner.name; } }"
                          " print(fill([]), fill([]));",
         "RangeError RangeError\n"},
        {"concat", "var a = []; for (var i = 0; i < 4000; i++) a.push(i);"
                   " try { a.concat(a); } catch (e) { print(e.name); } print(a.length, a[3999]);",
         "RangeError\n4000 3999\n"},
        {"literal", "var a = []; for (var i = 0; i < 4000; i++) a.push(i);"
                    " try { a.push.apply(a, a); } catch (e) { print(e.name, e.message); }",
         "RangeError Invalid array length.\n"},
        {"lengths", "print(new Array(4294967295).length); var d = []; d.length = 4000000000; d[3999999999] = 1;"
                    " print(d.length); try { d.length = 4294967296; } catch (e) { print(e.name, e.message); }"
                    " try { new Array(-1); } catch (e) { print(e.message); } print(d.length);",
         "4294967295\n4000000000\nRangeError Array length is invalid.\nArray length is invalid.\n4000000000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = TempFile(std::string("array-bound-") + c.name + ".js", c.source);
        int status = -1;
        EXPECT_EQ(c.out, Qvjs("--heap-limit 8192 --time-limit 0 " + script, &status));
        EXPECT_EQ(0, status);
    }
}

// eval answers the value of the last expression statement that ran; the
// statements without a value (var, function, an empty block, a loop or an
// if whose body did not run) leave the one before them. The function code
// that eval makes keeps its own return values.
TEST(Qvjs, EvalAnswersTheCompletionValue)
{
    const struct {
        const char *code;
        const char *value;
    } cases[] = {
        {"var x = 1", "undefined"},
        {"2; var y = 3", "2"},
        {"var i = 0; while (i < 3) { i++; 'v' + i; }", "v3"},
        {"var j = 0; do { j++; 'd' + j } while (j < 2)", "d2"},
        {"for (var k = 0; k < 4; k++) k * 10", "30"},
        {"for (var n in {a: 1}) n", "a"},
        {"1; if (1) 4; else 5", "4"},
        {"1; if (0) 4", "1"},
        {"5; {}", "5"},
        {"6; function f() { return 7; }", "6"},
        {"switch (1) { case 1: 'a'; break; case 2: 'b' }", "a"},
        {"L: { 'l'; break L; }", "l"},
        {"try { 't'; throw 1 } catch (e) { 'c' }", "c"},
        {"8; while (false) 9", "8"},
        {"(function () { return 'r'; })()", "r"},
        {"eval('11; var q = 12')", "11"},
        {"var o = {}; o", "[object Object]"},
    };
    std::string source;
    for (const auto &c : cases)
        source += std::string("print(String(eval(") + '"' + c.code + '"' + ")));\n";
    std::string expected;
    for (const auto &c : cases)
        expected += std::string(c.value) + "\n";
    std::string script = TempFile("eval-completion.js", source);
    int status = -1;
    EXPECT_EQ(expected, Qvjs(script, &status));
    EXPECT_EQ(0, status);
}

// "/" after the "}" of an object literal divides; after a block's "}" it
// begins a regular expression.
TEST(Qvjs, SlashAfterABraceDividesOnlyAfterAnObjectLiteral)
{
    std::string script = TempFile("brace-slash.js",
                                  "var g = 2, r = {}/g; print(r);\n"
                                  "var s = {valueOf: function () { return 8; }} / 2; print(s);\n"
                                  "if (true) {} /x/.test('x') && print('regexp');\n"
                                  "var t = [{}] / 1; print(t);\n"
                                  "function h() { return {} /2 } print(h());\n"
                                  "print(function () { return 1; } / 2, {} / function () {});\n"
                                  "function k() {} /x/.test('x') && print('declaration');\n");
    int status = -1;
    EXPECT_EQ("NaN\n4\nregexp\nNaN\nNaN\nNaN NaN\ndeclaration\n", Qvjs(script, &status));
    EXPECT_EQ(0, status);
}

// A page's script that a fault stops is named too, and the page goes on:
// the next script runs and the page's markup is written.
TEST(Qvjs, APageScriptThatAFaultStopsIsNamed)
{
    const struct {
        const char *name;
        const char *script;
        int32_t fault;
    } cases[] = {
        {"page-endless", "while (true) {}", ST_SCRIPT_TOO_LONG},
        {"page-endless-timer", "setTimeout(function () { for (;;) {} }, 1);", ST_SCRIPT_TOO_LONG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string page = TempFile(std::string(c.name) + ".html",
                                    std::string("<body><script>") + c.script +
                                        "</script><script>document.body.id = 'after';</script>");
        std::string errors = TestHost_TempDir() + "/qvjs_" + c.name + ".err";
        int status = -1;
        std::string out = Qvjs("--time-limit 300 --dump-dom --page " + page, &status, errors);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, out.find("id=\"after\"")) << out;
        std::ifstream in(errors);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(std::string("page ") + Status_Text(c.fault), line);
    }
}

// The operands of the grid: qvjs's literal, node's expression.
struct Operand {
    const char *qvjs;
    const char *node;
};
const Operand Operands[] = {
    {"0", "0"}, {"-0", "-0"}, {"1", "1"}, {"-1", "-1"}, {"2", "2"}, {"-4", "-4"},
    {"2147483648", "2147483648"}, {"-2147483648", "-2147483648"}, {"2147483647", "2147483647"},
    {"2147483649", "2147483649"}, {"-2147483649", "-2147483649"}, {"4294967296", "4294967296"},
    {"NaN", "NaN"}, {"Infinity", "Infinity"}, {"-Infinity", "-Infinity"}, {"0.5", "0.5"},
    {"-1.5", "-1.5"}, {"1e21", "1e21"}, {"-1e-7", "-1e-7"}, {"\"\"", "\"\""}, {"\" 12 \"", "\" 12 \""},
    {"\"0x1F\"", "\"0x1F\""}, {"\"12px\"", "\"12px\""}, {"true", "true"}, {"null", "null"},
    {"undefined", "undefined"},
};
const char *const Binary[] = {"+", "-", "*", "/", "%", "<<", ">>", ">>>", "&", "|", "^",
                              "==", "!=", "===", "!==", "<", ">", "<=", ">="};
const char *const Unary[] = {"+", "-", "~", "!", "void"};

TEST(Qvjs, OperatorsAgreeWithNode)
{
    int node_status = -1;
    CommandOutput("node --version", &node_status);
    ASSERT_EQ(0, node_status) << "node (Debian package nodejs) is the oracle of this test";
    std::string ops, js = "const out = [];\nconst show = r => (r === null ? 'object' : typeof r) + ':' + "
                          "(Object.is(r, -0) ? '-0' : String(r));\n";
    std::vector<std::string> lines;
    for (const Operand &a : Operands) {
        for (const char *op : Binary)
            for (const Operand &b : Operands) {
                std::string line = std::string(a.qvjs) + " " + op + " " + b.qvjs;
                ops += line + "\n";
                js += std::string("out.push(show((") + a.node + ") " + op + " (" + b.node + ")));\n";
                lines.push_back(line);
            }
        for (const char *op : Unary) {
            std::string line = std::string(op) + " " + a.qvjs;
            ops += line + "\n";
            js += std::string("out.push(show(") + op + " (" + a.node + ")));\n";
            lines.push_back(line);
        }
    }
    // The unquoted numbers are read as ToNumber reads text: the same as
    // node's numeric literals for every operand above.
    js += "console.log(out.join('\\n'));\n";
    std::string ops_file = TempFile("grid.ops", ops), js_file = TempFile("grid.js", js);
    int status = -1;
    std::vector<std::string> ours = CommandLines(TestPaths_Tools() + "/qvjs --ops " + ops_file, &status);
    ASSERT_EQ(0, status);
    std::vector<std::string> theirs = CommandLines("node " + js_file, &node_status);
    ASSERT_EQ(0, node_status);
    ASSERT_EQ(lines.size(), ours.size());
    ASSERT_EQ(lines.size(), theirs.size());
    int differences = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (ours[i] == theirs[i])
            continue;
        if (++differences <= 20)
            ADD_FAILURE() << lines[i] << ": qvjs " << ours[i] << ", node " << theirs[i];
    }
    EXPECT_EQ(0, differences);
}

}  // namespace
