// node_agreement_test.cpp: small expressions run under qvjs and under node,
// one table per behaviour, each expression's printed answer compared line
// by line: conversion of objects to primitives, built-in methods that are
// no constructors beside the constructors, array literals with holes, the
// lengths of call and apply, and the checks that read a number as a double.
// qvjs also runs them with a collection before every object allocation and
// every heap block moving at each allocation.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// One group becomes one script, which node runs once and qvjs runs twice. The number of
// expressions is also the number of output lines the test demands from each run.
struct Group {
    const char *name;
    // Each entry is pasted behind "return" in a function of its own, so it has to be a single
    // expression whose text form holds no newline; a second printed line would upset the count.
    // Literals that follow one another without a comma merge into one entry, as in the longer ones
    // that call each.
    std::vector<const char *> expressions;
};

// An entry may throw, since the error's name is then its answer. Where plain printing would hide a
// difference, the expression brings it out: -4 % 2 is -0, which prints as "0", but 1 / (-4 % 2)
// gives -Infinity. In array literals a final comma adds no element, so [1,] has length 1 and [,,]
// has length 2.
const Group Groups[] = {
    {"conversion to a primitive",
     {
         "({toString: function () { return {}; }, valueOf: function () { return 7; }}) + ''",
         "String({toString: function () { return {}; }, valueOf: function () { return 7; }})",
         "Number({toString: function () { return {}; }, valueOf: function () { return 7; }})",
         "'x'.concat({toString: function () { return {}; }, valueOf: function () { return 7; }})",
         "({toString: function () { return 5; }, valueOf: function () { return {}; }}) + ''",
         "({toString: function () { return 5; }, valueOf: function () { return {}; }}) * 2",
         "Number({toString: function () { return 5; }, valueOf: function () { return {}; }})",
         "String({toString: function () { return 5; }, valueOf: function () { return {}; }})",
         "Math.max({toString: function () { return '3'; }, valueOf: function () { return {}; }}, 1)",
         "'abcdef'.charAt({toString: function () { return 2; }, valueOf: function () { return {}; }})",
         "({toString: function () { return 5; }, valueOf: function () { return {}; }}) < 6",
         "({toString: function () { return 5; }, valueOf: function () { return {}; }}) == 5",
         "({v: 1})[{toString: function () { return {}; }, valueOf: function () { return 'v'; }}]",
         "{toString: function () { return {}; }, valueOf: function () { return 'v'; }} in {v: 1}",
         "[{toString: function () { return {}; }, valueOf: function () { return 'j'; }}, 2].join()",
         "new Date({valueOf: function () { return {}; }, toString: function () { return '0'; }}) instanceof Date",
         // Both methods answer objects: a TypeError wherever the value is converted.
         "({toString: function () { return {}; }, valueOf: function () { return {}; }}) + ''",
         "String({toString: function () { return {}; }, valueOf: function () { return {}; }})",
         "Number({toString: function () { return {}; }, valueOf: function () { return {}; }})",
         "({toString: function () { return {}; }, valueOf: function () { return {}; }}) - 1",
         "-{toString: function () { return {}; }, valueOf: function () { return {}; }}",
         "[{toString: function () { return {}; }, valueOf: function () { return {}; }}].join()",
         "({})[{toString: function () { return {}; }, valueOf: function () { return {}; }}]",
         // A method that is not callable is skipped.
         "({toString: 1, valueOf: function () { return 4; }}) + ''",
         "String({toString: function () { return {}; }, valueOf: 1})",
         // Each method is asked once, in the hint's order.
         "(function () { var s = ''; var o = {toString: function () { s += 't'; return {}; },"
         " valueOf: function () { s += 'v'; return 1; }}; String(o); o + ''; return s; })()",
     }},
    {"built-in methods are no constructors",
     {
         "each([Math.max, 'a'.charAt, [].push, parseInt, isNaN, eval, escape, Object.prototype.toString,"
         " Object.prototype.hasOwnProperty, Function.prototype.call, Function.prototype.apply, Function.prototype,"
         " Date.UTC, Date.prototype.getTime, String.fromCharCode, RegExp.prototype.exec, Number.prototype.toFixed,"
         " Error.prototype.toString, Array.prototype.join, Math.floor, encodeURIComponent],"
         " function (m) { return typeof m + ('prototype' in m) + m.hasOwnProperty('prototype'); })",
         "new Math.max()",
         "new 'abc'.charAt(0)",
         "new Array.prototype.push()",
         "new parseInt('1')",
         "new Function.prototype()",
         "new Object.prototype.toString()",
         "new Function.prototype.call()",
         "({}) instanceof Math.max",
         "Math.max.prototype",
         "Math.max(1, 5)",
         "Math.max.call(null, 2, 3)",
         "each([Array, String, Date, RegExp, Object, Function, Error, TypeError, RangeError, Number, Boolean,"
         " SyntaxError, EvalError, ReferenceError, URIError],"
         " function (c) { return typeof c.prototype + (c.prototype.constructor === c) + (new c() instanceof c); })",
         "typeof new (function () {})().constructor.prototype",
     }},
    {"array literals with holes",
     {
         "[,,].length",
         "[1,,].length",
         "[,1].length + ' ' + (0 in [,1]) + ' ' + (1 in [,1])",
         "[1,].length",
         "[,].length",
         "[].length",
         "[1,,3].length + ' ' + (1 in [1,,3])",
         "[,,,1,,].length",
         "(function () { var a = [,,]; a.push(5); return a.length + ' ' + a[2]; })()",
         "[,,].join('-')",
         "[[,,], [,]].length + ' ' + [[,,], [,]][0].length",
     }},
    {"lengths of call and apply",
     {
         "Function.prototype.call.length",
         "Function.prototype.apply.length",
         "(function () {}).call.length",
     }},
    {"numbers read as doubles",
     {
         "new Array(Infinity).length",
         "new Array(-Infinity).length",
         "new Array(NaN).length",
         "(function () { var a = []; a.length = Infinity; return a.length; })()",
         "(function () { var a = []; a.length = -Infinity; return a.length; })()",
         "(function () { var a = [1]; a.length = NaN; return a.length; })()",
         "new Array(4294967295).length",
         "(function () { var a = []; a.length = 3; return a.length; })()",
     }},
    {"remainders keep the dividend's sign",
     {
         "1 / (-1 % -1)",
         "1 / (-4 % 2)",
         "1 / (4 % -2)",
         "1 / (-0 % 5)",
         "-7 % 2",
         "7 % -2",
         "-2147483648 % -1",
     }},
};

// The expressions, each printed as "type:text" or the name of what it threw;
// each(list, f) joins f's answers for the elements with ",".
std::string Program(const Group &g)
{
    // show calls f and builds the whole line inside the try, so an expression that throws, or a
    // result that String cannot convert, still yields exactly one line. null is named apart
    // because typeof gives "object" for it. Only e.name is printed, so the two engines need not
    // agree on message wording. A number 3 comes out as "number:3", which keeps it distinct from
    // "string:3".
    std::string js = "function each(list, f) {\n"
                     "  var s = '';\n"
                     "  for (var i = 0; i < list.length; i++) s += (i ? ',' : '') + f(list[i]);\n"
                     "  return s;\n"
                     "}\n"
                     "function show(f) {\n"
                     "  try { var r = f(); print((r === null ? 'null' : typeof r) + ':' + String(r)); }\n"
                     "  catch (e) { print('throws ' + e.name); }\n"
                     "}\n";
    // The function wrapper delays evaluation until show is inside its try. After "return", an
    // entry that starts with a brace is read as an object literal and not as a block. A syntax
    // error is not contained this way: it stops the whole script from parsing, and with it every
    // line of the group.
    for (const char *e : g.expressions)
        js += std::string("show(function () { return ") + e + "; });\n";
    return js;
}

// Writes text to a file in the test's temporary directory and returns its path; a file already
// there under the same name is overwritten.
std::string TempFile(const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/node_agreement_" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command is given its path. Binary mode keeps the newlines as they are in the
    // string.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The expected answers are not stored here but taken from node on each run, so a new expression
// needs only its table entry.
TEST(NodeAgreement, ExpressionsPrintWhatNodePrints)
{
    int node_status = -1;
    CommandOutput("node --version", &node_status);
    // An assertion and not an expectation: without node there is nothing to compare with, so the
    // test ends here.
    ASSERT_EQ(0, node_status) << "node (Debian package nodejs) is the oracle of this test";
    std::string runner = TestPaths_Source() + "/tests/tools/node_print_run.js";
    int n = 0;
    for (const Group &g : Groups) {
        SCOPED_TRACE(g.name);
        // The counter gives each group its own file, node_agreement_0.js for the first, and both
        // qvjs runs below read the same file as node.
        std::string file = TempFile(std::to_string(n++) + ".js", Program(g));
        int status = -1;
        // print is no global of node's, so the script is passed to the runner as an argument
        // instead of being started directly.
        std::vector<std::string> theirs = CommandLines("node " + runner + " " + file, &status);
        ASSERT_EQ(0, status);
        // Line i must belong to expression i, and theirs is indexed below without a further check,
        // so a differing count ends the test, later groups included.
        ASSERT_EQ(g.expressions.size(), theirs.size());
        // The options are joined directly to the file name, hence the trailing space in the second
        // string.
        for (const char *options : {"", "--gc-every --move-every "}) {
            SCOPED_TRACE(options);
            // Error output is merged into the lines, so a stray diagnostic shows up as a wrong
            // count or a wrong answer.
            std::vector<std::string> ours =
                CommandLines(TestPaths_Tools() + "/qvjs " + options + file + " 2>&1", &status);
            // A bad exit status is recorded, but the lines are still compared, which can show the
            // expression at fault.
            EXPECT_EQ(0, status);
            ASSERT_EQ(g.expressions.size(), ours.size());
            // Each mismatch is reported with its expression and the loop goes on, so one wrong
            // answer does not hide the next.
            for (size_t i = 0; i < ours.size(); i++)
                EXPECT_EQ(theirs[i], ours[i]) << g.expressions[i];
        }
    }
}

}  // namespace
