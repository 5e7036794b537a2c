// qvjs_test.cpp: the qvjs tool's options and exit codes, and its --ops
// results beside node's over a grid of operands and every operator.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
