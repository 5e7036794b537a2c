// Tests of the script engine's number semantics: every operator of the
// binary and unary entries and ToInt32 beside node over a grid of operands,
// and the representation rules node cannot see (which of the six number
// types a result takes), the conversions and the clamps.
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "script_support.h"

namespace {

// Blocks move at every allocation, so that a string pointer kept across one shows.
class ScriptNumbersTest : public MovingHeapTest {
protected:
    void TearDown() override
    {
        // Literal's strings stay referenced until here because tests keep plain copies of the
        // values, such as the grid's rows, and read them long after the loop that made them. They
        // are given back before the base fixture takes its own state down.
        for (ScriptValue &v : made_)
            Script_ReleaseValue(&v);
        MovingHeapTest::TearDown();
    }
    // A value from a literal: "quoted" strings, true, false, null,
    // undefined, -0, else a number as ToNumber reads it.
    ScriptValue Literal(const std::string &text)
    {
        ScriptValue v;
        // The length test keeps a lone quote from producing a length of -1. The bytes between the
        // quotes are taken as they stand, with no escapes decoded, so an operand containing a
        // backslash would mean one thing here and another to node.
        if (text.size() >= 2 && text.front() == '"') {
            v = Script_StringValue(Script_NewString(text.data() + 1, (int32_t)text.size() - 2));
            made_.push_back(v);
        } else if (text == "true" || text == "false") {
            v = Script_Bool(text == "true");
        } else if (text == "null") {
            v = Script_Null();
        } else if (text == "undefined") {
            v = Script_Undefined();
        } else {
            // NaN and Infinity need no branch of their own: ToNumber reads Infinity as itself and
            // text it cannot parse as NaN. A misspelt operand therefore turns into NaN without any
            // complaint.
            TextNumber n;
            Script_TextToNumber(text.data(), (int32_t)text.size(), CHARSET_UTF8, nullptr, nullptr,
                                &n);
            Script_SetTextNumber(&v, n);
        }
        return v;
    }
    // The result as node writes it: type:text, negative zero as -0.
    std::string Shown(ScriptValue *v)
    {
        // The names are those of JavaScript's typeof, which is why null is shown as "object".
        // "other" is a name typeof does not give, so an unexpected type cannot match node's line.
        std::string type = Script_IsNumber(*v) ? "number"
                           : Script_IsString(*v) ? "string"
                           : v->type == SCRIPT_BOOLEAN ? "boolean"
                           : v->type == SCRIPT_UNDEFINED ? "undefined"
                           : v->type == SCRIPT_NULL ? "object"
                                                         : "other";
        // The first call, with no buffer, gives the length to reserve; the second writes the text,
        // and its answer sets the final size.
        std::string text(Script_ValueText(nullptr, v), '\0');
        text.resize(Script_ValueText(text.data(), v));
        // String(-0) is "0" in JavaScript, so the sign would be lost on both sides. The node
        // script makes the same replacement through Object.is, and the two must stay alike.
        if (v->type == SCRIPT_NEG_ZERO)
            text = "-0";
        // The value is used up here and the caller must not touch it again. A string result
        // therefore needs a reference of its own, also when an operator such as the comma hands
        // back an operand that made_ still holds.
        Script_ReleaseValue(v);
        return type + ":" + text;
    }
    // One reference for each string Literal creates; the copies handed to tests own nothing and
    // must not be released by them.
    std::vector<ScriptValue> made_;
};

// The operands sit on both sides of the int32 limits and of 2^32, beside the special numbers,
// fractions and strings that do and do not parse. Each spelling has to be readable by Literal, by
// node (through JsOperand) and by qvjs. With 25 operands, 5 unary and 31 binary operators, the
// grid makes 25 * (5 + 1 + 25 * 31) = 19525 rows.
const char *const kOperands[] = {
    "0", "-0", "1", "-1", "2147483647", "2147483648", "2147483649", "-2147483647",
    "-2147483648", "-2147483649", "4294967296", "NaN", "Infinity", "-Infinity", "0.5", "-1.5",
    "1e21", "-1e-7", "\"\"", "\" 12 \"", "\"0x1F\"", "\"12px\"", "true", "null", "undefined",
};

// The text is pasted into the expressions for node and qvjs, while the code goes to the engine, so
// a wrong pairing shows up as a mismatch between the two.
struct Operator {
    const char *text;
    int32_t code;
};

// The grid test tells compound assignments from the rest by a trailing "=". A new comparison
// ending in "=" must also be added to the list in that loop, or it is written out as an
// assignment.
const Operator kBinary[] = {
    {"!=", SC_NE}, {"!==", SC_STRICT_NE}, {"%", SC_MOD}, {"&", SC_BITAND}, {"*", SC_MUL},
    {"+", SC_ADD}, {",", SC_COMMA}, {"-", SC_SUB}, {"/", SC_DIV}, {"<", SC_LESS},
    {"<<", SC_SHL}, {"<=", SC_LESS_EQ}, {"==", SC_EQ}, {"===", SC_STRICT_EQ}, {">", SC_GREATER},
    {">=", SC_GREATER_EQ}, {">>", SC_SHR}, {">>>", SC_USHR}, {"^", SC_BITXOR}, {"|", SC_BITOR},
    {"%=", SC_MOD_ASSIGN}, {"*=", SC_MUL_ASSIGN}, {"+=", SC_ADD_ASSIGN}, {"-=", SC_SUB_ASSIGN},
    {"/=", SC_DIV_ASSIGN}, {"<<=", SC_SHL_ASSIGN}, {">>=", SC_SHR_ASSIGN},
    {">>>=", SC_USHR_ASSIGN}, {"&=", SC_BITAND_ASSIGN}, {"^=", SC_BITXOR_ASSIGN},
    {"|=", SC_BITOR_ASSIGN},
};

const Operator kUnary[] = {
    {"void", SC_VOID}, {"!", SC_NOT}, {"+", SC_PLUS}, {"-", SC_NEG}, {"~", SC_BITNOT},
};

// The operand as a JavaScript expression (the string literals are JSON).
std::string JsOperand(const std::string &literal) { return literal == "-0" ? "(-0)" : literal; }

// node's answers for the expressions, one a line.
std::vector<std::string> NodeResults(const std::vector<std::string> &expressions)
{
    std::string path = TestHost_TempDir() + "/expressions.txt";
    {
        // The inner block closes the stream, so the whole list is on disk before node opens it.
        std::ofstream file(path);
        for (const std::string &e : expressions)
            file << e << '\n';
    }
    // The script is passed inside double quotes to a shell, so it uses single quotes and has no
    // dollar sign or backquote. Under -e, argv[1] is the first argument after the script. Empty
    // lines are skipped because splitting leaves one after the last newline; results cannot be
    // empty, as they start with their type. The indirect eval runs each expression in global
    // scope.
    std::string script =
        "const lines=require('fs').readFileSync(process.argv[1],'utf8').split('\\n');"
        "const out=[];for(const l of lines){if(!l)continue;const r=(0,eval)(l);"
        "out.push(typeof r+':'+(Object.is(r,-0)?'-0':String(r)));}"
        "process.stdout.write(out.join('\\n')+'\\n');";
    // Starting at -1 makes a status that was not filled in count as a failure.
    int status = -1;
    std::vector<std::string> lines = CommandLines("node -e \"" + script + "\" " + path, &status);
    EXPECT_EQ(0, status);
    return lines;
}

// The one listed deviation: an integer remainder that is zero is +0, also
// for a negative dividend (-4 % 2).
bool ListedDeviation(int32_t code, const ScriptValue &a, const ScriptValue &b,
                     const std::string &ours, const std::string &node)
{
    if ((code != SC_MOD && code != SC_MOD_ASSIGN) || ours != "number:0" || node != "number:-0")
        return false;
    ScriptValue na, nb;
    Script_ToNumberValue(&a, nullptr, &na);
    Script_ToNumberValue(&b, nullptr, &nb);
    return na.type == SCRIPT_INT && nb.type == SCRIPT_INT && na.integer < 0;
}

TEST_F(ScriptNumbersTest, OperatorsMatchNodeOverTheGrid)
{
    // The shell prints nothing for a command it cannot find. Without node there are no expected
    // answers, so the qvjs half is skipped as well.
    if (CommandLine("command -v node").empty())
        GTEST_SKIP() << "node is not installed (tools/install-deps test)";
    // expressions, ours and rows run in parallel: one index means the same operation in all three,
    // and whatever adds to one must add to the others.
    std::vector<std::string> expressions, ours;
    // The same rows as qvjs --ops lines (qvjs has no compound assignments):
    // the line and the row it repeats.
    std::vector<std::string> ops_lines;
    std::vector<size_t> ops_rows;
    struct Row {
        int32_t code;
        ScriptValue a, b;
    };
    // The operands are kept as unowned copies for ListedDeviation, which reads them after the grid
    // is built; made_ keeps their strings alive.
    std::vector<Row> rows;
    for (const char *x : kOperands) {
        ScriptValue a = Literal(x);
        for (const Operator &op : kUnary) {
            ScriptValue out = Script_Undefined();
            ASSERT_EQ(1, Script_UnaryOperation(op.code, &a, nullptr, &out));
            ours.push_back(Shown(&out));
            expressions.push_back(std::string(op.text) + " " + JsOperand(x));
            // A unary row repeats its operand as b, so that both operands are set whatever the
            // operator.
            rows.push_back({op.code, a, a});
            ops_lines.push_back(std::string(op.text) + " " + x);
            ops_rows.push_back(rows.size() - 1);
        }
        // JavaScript defines x|0 through ToInt32 of x, so node's answer for that expression checks
        // the conversion directly, apart from the operator entry.
        ScriptValue int32 = Script_Int(Script_ToInt32(&a, nullptr));
        ours.push_back(Shown(&int32));
        expressions.push_back(JsOperand(x) + "|0");
        rows.push_back({SC_BITOR, a, a});
        ops_lines.push_back(std::string(x) + " | 0");
        ops_rows.push_back(rows.size() - 1);
        for (const char *y : kOperands) {
            ScriptValue b = Literal(y);
            for (const Operator &op : kBinary) {
                ScriptValue out = Script_Undefined();
                ASSERT_EQ(1, Script_BinaryOperation(nullptr, op.code, &a, &b, &out));
                ours.push_back(Shown(&out));
                std::string js = std::string(op.text);
                bool comparison = js == "==" || js == "!=" || js == "<=" || js == ">=" ||
                                  js == "===" || js == "!==";
                // An arrow function with its own v gives the assignment a fresh target and leaves
                // no global behind for later lines. For 1, -1 and "-=" the line is (()=>{let
                // v=1;v-=-1;return v;})(), which gives 2.
                if (js.size() > 1 && js.back() == '=' && !comparison)
                    expressions.push_back("(()=>{let v=" + JsOperand(x) + ";v" + js + JsOperand(y) +
                                          ";return v;})()");
                else
                    expressions.push_back(JsOperand(x) + " " + js + " " + JsOperand(y));
                rows.push_back({op.code, a, b});
                // The row is already stored, so leaving here drops just the qvjs line and the
                // parallel lists stay in step. The comma is left out of the qvjs lines along with
                // the compound assignments.
                if (js == "," || (js.size() > 1 && js.back() == '=' && !comparison))
                    continue;
                ops_lines.push_back(std::string(x) + " " + js + " " + y);
                ops_rows.push_back(rows.size() - 1);
            }
        }
    }
    std::vector<std::string> expected = NodeResults(expressions);
    // Answers are matched by position, so one missing or extra line would shift all that follow;
    // the test stops here instead.
    ASSERT_EQ(expressions.size(), expected.size());
    // One count serves both loops and ends the reports at 20, since a single broken binary
    // operator can spoil up to 25 * 25 = 625 rows.
    int failures = 0;
    for (size_t i = 0; i < expressions.size() && failures < 20; i++) {
        if (ours[i] == expected[i] ||
            ListedDeviation(rows[i].code, rows[i].a, rows[i].b, ours[i], expected[i]))
            continue;
        ADD_FAILURE() << expressions[i] << ": " << ours[i] << " node " << expected[i];
        failures++;
    }
    // qvjs --ops gives node's answers too.
    std::string path = TestHost_TempDir() + "/ops.txt";
    {
        std::ofstream file(path);
        for (const std::string &line : ops_lines)
            file << line << '\n';
    }
    int status = -1;
    std::vector<std::string> printed =
        CommandLines(TestPaths_Tools() + "/qvjs --ops " + path, &status);
    ASSERT_EQ(0, status);
    ASSERT_EQ(ops_lines.size(), printed.size());
    for (size_t k = 0; k < ops_lines.size() && failures < 20; k++) {
        const Row &row = rows[ops_rows[k]];
        const std::string &node = expected[ops_rows[k]];
        if (printed[k] == node || ListedDeviation(row.code, row.a, row.b, printed[k], node))
            continue;
        ADD_FAILURE() << "qvjs --ops " << ops_lines[k] << ": " << printed[k] << " node " << node;
        failures++;
    }
}

// Which of the six types a result takes, beside its value.
TEST_F(ScriptNumbersTest, ResultTypes)
{
    // The type does not follow from the value alone: 6 / 2 gives an INT, yet 0.5 + 0.5 stays a
    // DOUBLE, while a zero from 0.5 - 0.5 becomes an INT. 46340 squared is 2147395600 and fits an
    // int32; 46341 squared is 2147488281 and does not. A shift count uses its low five bits, so 1
    // << 33 is 1 << 1 = 2.
    const struct {
        const char *a;
        int32_t code;
        const char *b;
        int32_t type;
        double value;
    } cases[] = {
        {"2147483647", SC_ADD, "1", SCRIPT_DOUBLE, 2147483648.0},
        {"2147483648", SC_SUB, "1", SCRIPT_DOUBLE, 2147483647.0},
        {"0.5", SC_ADD, "0.5", SCRIPT_DOUBLE, 1.0},
        {"0.5", SC_SUB, "0.5", SCRIPT_INT, 0},
        {"0", SC_MUL, "-5", SCRIPT_NEG_ZERO, 0},
        {"7", SC_DIV, "2", SCRIPT_DOUBLE, 3.5},
        {"6", SC_DIV, "2", SCRIPT_INT, 3},
        {"-2147483648", SC_DIV, "-1", SCRIPT_DOUBLE, 2147483648.0},
        {"-4", SC_MOD, "2", SCRIPT_NEG_ZERO, 0},
        {"5", SC_MOD, "-3", SCRIPT_INT, 2},
        {"-5", SC_MOD, "3", SCRIPT_INT, -2},
        {"5.5", SC_MOD, "2", SCRIPT_DOUBLE, 1.5},
        {"1", SC_USHR, "0", SCRIPT_INT, 1},
        {"-1", SC_USHR, "0", SCRIPT_DOUBLE, 4294967295.0},
        {"1", SC_SHL, "33", SCRIPT_INT, 2},
        {"-0", SC_SUB, "0", SCRIPT_NEG_ZERO, 0},
        {"-0", SC_SUB, "-0", SCRIPT_INT, 0},
        {"-0", SC_ADD, "-0", SCRIPT_NEG_ZERO, 0},
        {"65536", SC_MUL, "65536", SCRIPT_DOUBLE, 4294967296.0},
        {"-65536", SC_MUL, "32768", SCRIPT_DOUBLE, -2147483648.0},
        {"-1", SC_MUL, "-2147483648", SCRIPT_DOUBLE, 2147483648.0},
        {"1", SC_MUL, "-2147483648", SCRIPT_INT, -2147483648.0},
        {"46340", SC_MUL, "46340", SCRIPT_INT, 2147395600.0},
        {"46341", SC_MUL, "46341", SCRIPT_DOUBLE, 2147488281.0},
        {"-0", SC_MUL, "5", SCRIPT_NEG_ZERO, 0},
    };
    for (const auto &c : cases) {
        ScriptValue a = Literal(c.a), b = Literal(c.b), out;
        ASSERT_EQ(1, Script_BinaryOperation(nullptr, c.code, &a, &b, &out));
        EXPECT_EQ(c.type, out.type) << c.a << " " << c.code << " " << c.b;
        // Negative zero reads back as 0 here, so in those rows it is the type check above that
        // tells the two zeros apart.
        EXPECT_EQ(c.value, Script_NumberToDouble(&out)) << c.a << " " << c.code << " " << c.b;
    }
    // The double 2147483647 and the integer compare equal.
    ScriptValue d, i = Script_Int(2147483647), eq;
    // This store rule leaves a whole number as a DOUBLE, so d and i hold the same value in two
    // representations.
    Script_SetNumber(&d, SCRIPT_DOUBLE, 2147483647.0, SCRIPT_STORE_DOUBLE);
    EXPECT_EQ(1, Script_StrictEquals(&d, &i, &eq));
    EXPECT_EQ(SCRIPT_BOOLEAN, eq.type);
    // A compiler item that ToNumber leaves alone counts as NaN.
    ScriptValue item{}, one = Script_Int(1), result;
    item.type = SCRIPT_ID;
    for (int32_t code : {SC_SUB, SC_MUL, SC_DIV, SC_MOD}) {
        // The 7 is put back before each operator; otherwise the NaN of the previous round would
        // hide a call that wrote nothing.
        result = Script_Int(7);
        ASSERT_EQ(1, Script_BinaryOperation(nullptr, code, &item, &one, &result));
        EXPECT_EQ(SCRIPT_NAN, result.type) << code;
    }
    // An unknown operator is refused.
    ScriptValue out = Script_Undefined();
    // The comma is a binary operator, so the unary entry answers 0 and leaves out as it was.
    EXPECT_EQ(0, Script_UnaryOperation(SC_COMMA, &d, nullptr, &out));
    EXPECT_EQ(SCRIPT_UNDEFINED, out.type);
}

TEST_F(ScriptNumbersTest, StoreRulesAndConversions)
{
    // STORE_INTEGRAL turns a whole number into an INT if it fits, so -2147483648 becomes one and
    // 2147483648 does not. STORE_DOUBLE keeps 2.0 a DOUBLE but still stores a zero as INT.
    // Infinities get their own types under either rule, and the unknown rule 9 leaves UNDEFINED.
    const struct {
        double x;
        int32_t rule;
        int32_t type;
    } stores[] = {
        {1.5, SCRIPT_STORE_DOUBLE, SCRIPT_DOUBLE},     {2.0, SCRIPT_STORE_DOUBLE, SCRIPT_DOUBLE},
        {-0.0, SCRIPT_STORE_DOUBLE, SCRIPT_INT},       {2.0, SCRIPT_STORE_INTEGRAL, SCRIPT_INT},
        {2147483648.0, SCRIPT_STORE_INTEGRAL, SCRIPT_DOUBLE},
        {-2147483648.0, SCRIPT_STORE_INTEGRAL, SCRIPT_INT},
        {INFINITY, SCRIPT_STORE_DOUBLE, SCRIPT_INFINITY},
        {-INFINITY, SCRIPT_STORE_INTEGRAL, SCRIPT_NEG_INFINITY},
        {1.0, 9, SCRIPT_UNDEFINED},
    };
    for (const auto &s : stores) {
        ScriptValue v;
        Script_SetNumber(&v, SCRIPT_DOUBLE, s.x, s.rule);
        EXPECT_EQ(s.type, v.type) << s.x << " rule " << s.rule;
    }
    // The fraction is cut off first, then the value wraps modulo 2^32 into the signed range:
    // 4294967297.5 becomes 4294967297 and then 1, and -2147483649 + 4294967296 gives 2147483647.
    const struct {
        const char *text;
        int32_t int32;
    } int32s[] = {{"4294967297.5", 1}, {"-1.5", -1}, {"2147483648", -2147483648},
                  {"-2147483649", 2147483647}, {"NaN", 0}, {"-Infinity", 0}, {"-0", 0},
                  {"\"  12  \"", 12}, {"\"\"", 0}, {"\"0x1F\"", 31}, {"\"1e3\"", 1000},
                  {"\"12px\"", 0}, {"1e21", -559939584}};
    for (const auto &c : int32s) {
        ScriptValue v = Literal(c.text);
        EXPECT_EQ(c.int32, Script_ToInt32(&v, nullptr)) << c.text;
    }
    // Out-of-range numbers stop at the nearest limit instead of wrapping as in ToInt32. The answer
    // is 0 when the number was clamped or NaN; a dropped fraction still counts as exact, as -2.5
    // shows.
    const struct {
        const char *text;
        int32_t clamped;
        int exact;
    } clamps[] = {{"1e10", 2147483647, 0}, {"-1e10", -2147483648, 0}, {"-2.5", -2, 1},
                  {"NaN", 0, 0}, {"Infinity", 2147483647, 0}, {"-0", 0, 1}, {"7", 7, 1}};
    for (const auto &c : clamps) {
        ScriptValue v = Literal(c.text);
        // No row expects -99, so a call that leaves out unwritten is noticed.
        int32_t out = -99;
        EXPECT_EQ(c.exact, Script_ToClampedInt(&v, &out)) << c.text;
        EXPECT_EQ(c.clamped, out) << c.text;
    }
    // Relative indexes count from the end of a length of 10 when negative: -3 gives 10 - 3 = 7,
    // and -30 stops at 0. Counts are held between 0 and 5, so a negative one gives 0.
    const struct {
        const char *text;
        uint32_t relative, count;
    } indexes[] = {{"-3", 7, 0}, {"-30", 0, 0}, {"30", 10, 5}, {"Infinity", 10, 5},
                   {"-Infinity", 0, 0}, {"NaN", 0, 0}, {"2.7", 2, 2}, {"-2.5", 7, 0}};
    for (const auto &c : indexes) {
        ScriptValue v = Literal(c.text);
        EXPECT_EQ(c.relative, Script_RelativeIndex(&v, 10)) << c.text;
        EXPECT_EQ(c.count, Script_ClampCount(&v, 5)) << c.text;
    }
}

// The double of each of the six number types; negative zero gives +0.0.
// Non-numbers give 0.0.
TEST_F(ScriptNumbersTest, NumberToDoubleGivesEachTypesDouble)
{
    const struct {
        const char *text;
        double value;
    } cases[] = {{"NaN", NAN},         {"Infinity", INFINITY}, {"-Infinity", -INFINITY},
                 {"2.5", 2.5},         {"-1e300", -1e300},     {"7", 7.0},
                 {"-2147483648", -2147483648.0},               {"-0", 0.0},
                 {"0", 0.0},           {"\"12\"", 0.0},        {"undefined", 0.0}};
    for (const auto &c : cases) {
        ScriptValue v = Literal(c.text);
        double d = Script_NumberToDouble(&v);
        // NaN is unequal to itself, so it needs its own test and must skip the comparison below.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(d)) << c.text;
            continue;
        }
        EXPECT_EQ(c.value, d) << c.text;
        // The comparison above takes -0.0 and 0.0 as equal; the sign bit is what proves that the
        // zero is positive.
        EXPECT_FALSE(std::signbit(d) && c.value == 0.0) << c.text;
    }
}

// Less-than and equality rows whose operands the grid does not hold.
TEST_F(ScriptNumbersTest, ComparisonsOfStringsAndMixedOperands)
{
    // Two strings compare as text, so "10" is less than "9" by its first character; with a number
    // on one side both compare as numbers and 10 < "9" is false. NaN makes both < and >= false, so
    // one cannot be computed by negating the other.
    const struct {
        const char *a;
        int32_t code;
        const char *b;
        int result;
    } cases[] = {
        {"\"b\"", SC_LESS, "\"a\"", 0}, {"\"10\"", SC_LESS, "\"9\"", 1},
        {"10", SC_LESS, "\"9\"", 0}, {"1", SC_LESS, "NaN", 0}, {"NaN", SC_GREATER_EQ, "1", 0},
        {"\"10\"", SC_EQ, "10", 1}, {"\"abc\"", SC_EQ, "NaN", 0}, {"true", SC_EQ, "1", 1},
        {"null", SC_EQ, "undefined", 1}, {"null", SC_EQ, "0", 0}, {"NaN", SC_NE, "NaN", 1},
        {"-0", SC_STRICT_EQ, "0", 1}, {"\"\xc3\xa9\"", SC_LESS, "\"\xe3\x81\x82\"", 1},
    };
    for (const auto &c : cases) {
        ScriptValue a = Literal(c.a), b = Literal(c.b), out;
        ASSERT_EQ(1, Script_BinaryOperation(nullptr, c.code, &a, &b, &out));
        EXPECT_EQ(SCRIPT_BOOLEAN, out.type);
        EXPECT_EQ(c.result, out.integer) << c.a << " " << c.code << " " << c.b;
    }
    ScriptValue one = Literal("1"), nan = Literal("NaN"), out;
    // Called directly, less-than answers undefined when an operand is NaN; the operator entry
    // turns that into false, as the 1 < NaN row above shows.
    Script_LessThan(nullptr, &one, &nan, nullptr, &out);
    EXPECT_EQ(SCRIPT_UNDEFINED, out.type);
}

// Operations that need a context: the realm's charset, object texts, and
// the out-of-memory state of an operator the entry does not know.
class ScriptNumbersContextTest : public ScriptTest {};

TEST_F(ScriptNumbersContextTest, RealmCharsetObjectTextAndUnknownOperator)
{
    // This fixture does not derive from MovingHeapTest, so block moving is switched on by hand.
    // The setting is global and is put back at the end for the tests that follow.
    HeapDebugMoveAll = 1;
    ScriptRealmHandle japanese = Script_NewRealm(engine, CHARSET_SHIFT_JIS, 0);
    ASSERT_NE(nullptr, japanese);
    // In Shift_JIS the bytes 81 40 are the ideographic space, which ToNumber strips like other
    // white space. The literal is split because a hex escape takes in all hex digits after it, so
    // an adjoining 5 would become part of it.
    ScriptString text = Script_NewString("\x81\x40" "5", 3);
    ScriptValue spaced = Script_StringValue(text), n;
    Script_ToNumberValue(&spaced, japanese, &n);
    EXPECT_EQ(SCRIPT_INT, n.type);
    EXPECT_EQ(5, n.integer);
    Script_ToNumberValue(&spaced, realm, &n);   // not a space in US-ASCII
    EXPECT_EQ(SCRIPT_NAN, n.type);

    ScriptContextHandle ctx = Script_NewContext(realm);
    ASSERT_NE(nullptr, ctx);
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, obj);
    Script_SetClass(engine, obj, &RecordingClass());
    ScriptValue object = Script_ObjectValue(engine, obj), joined;
    ASSERT_EQ(1, Script_Add(ctx, &spaced, &object, &joined));
    ASSERT_EQ(SCRIPT_STRING, joined.type);
    EXPECT_EQ("\x81\x40" "5[object Recording]",
              std::string(Script_StringBytes(joined.string), Script_StringLength(joined.string)));
    EXPECT_EQ(1, Script_ToBoolean(&object));
    // The comma makes the conversion run before n.type is read. The object's text is not a number,
    // hence NaN.
    EXPECT_EQ(SCRIPT_NAN, (Script_ToNumberValue(&object, realm, &n), n.type));
    Script_ReleaseValue(&joined);
    Script_ReleaseValue(&spaced);

    ScriptValue out = Script_Undefined(), one = Script_Int(1);
    // SC_NOT is a unary operator, which makes it unknown to the binary entry. With a context
    // given, the refusal is also recorded there, as an internal fault state and a flag.
    EXPECT_EQ(0, Script_BinaryOperation(ctx, SC_NOT, &one, &one, &out));
    // The pointer is taken from the handle after the call, because blocks move at allocations here
    // and one fetched earlier could be stale.
    ScriptContext *context = static_cast<ScriptContext *>(ctx->block);
    EXPECT_EQ(SCRIPT_STATE_INTERNAL_FAULT, context->error_state);
    EXPECT_NE(0u, context->flags & SCRIPT_CTX_FAULT);
    HeapDebugMoveAll = 0;
}

}  // namespace
