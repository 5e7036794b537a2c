// Tests of RegExp objects and the String pattern methods, run in-process
// through qvjs's run mode: a table of expressions whose results qvjs's
// program prints beside node's, the rows where the engine's own rules
// differ from current engines, replacement by a function across many
// slices, and character indexes in UTF-8 and Shift_JIS realms.
//
// S(text) gives an object that converts to text and whose match,
// replace, search and split are the natives under test (in node, S is
// String), so the rows run whether or not String.prototype is present.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_regexp.h"
#include "engine/script/script_registry.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "tools/qvjs_run.h"

namespace {

constexpr int32_t LITERAL = 1;

#define METHOD_ROW(name, native, arity)                                                              \
    {Script_InstallMethod, name, (int32_t)sizeof name - LITERAL, SCRIPT_ATTR_HIDDEN, {name, native, arity, nullptr}}
const ScriptMethodRow kPatternMethods[] = {
    METHOD_ROW("match", RegExp_StringMatch, 1),
    METHOD_ROW("replace", RegExp_StringReplace, 2),
    METHOD_ROW("search", RegExp_StringSearch, 1),
    METHOD_ROW("split", RegExp_StringSplit, 2),
};

int32_t HolderOf(ScriptContextHandle ctx)
{
    return ((ScriptRealm *)((ScriptContext *)ctx->block)->realm->block)->holder;
}

const ScriptClass &SClass();

// S(text): a plain object holding text as its string value, with the four methods.
void MakeS(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    ScriptString text = Script_ArgStringOr(ctx, stack, 0, "", 0);
    if (!text)
        return;
    int32_t holder = HolderOf(ctx);
    int32_t obj = Script_MakePlainObject(ctx, holder, SCRIPT_GEN_YOUNG);
    if (!obj)
        return;
    ScriptValue internal = Script_StringValue(text);
    Script_ReleaseString(text, 1);
    Script_SetInternalValue(engine, obj, &internal);
    Script_SetClass(engine, obj, &SClass());
    if (Script_DefineMethods(ctx, obj, holder, kPatternMethods, 4))
        Script_ReturnObject(ctx, obj);
    Script_RefObject(engine, obj, -1);
}
const ScriptNativeDescriptor kMakeS = {"S", MakeS, 1, nullptr};

// S's objects: plain objects that drop their string when finalized.
void FinalizeS(ScriptEngine *engine, int32_t obj)
{
    ScriptValue v = Script_InternalValue(engine, obj);
    if (Script_IsString(v)) {
        ScriptValue none = Script_Undefined();
        Script_SetInternalValue(engine, obj, &none);
        Script_ReleaseString(v.string, -1);
    }
}
// S's objects convert to their string, as String objects do: the methods
// take their this value's text through this conversion.
int DefaultValueS(ScriptContextHandle ctx, int32_t obj, int32_t, int32_t)
{
    ScriptContext *context = (ScriptContext *)ctx->block;
    ScriptValue v = Script_InternalValue(context->engine, obj);
    ScriptValueStack *stack = &context->frame.stack;
    int32_t slot = stack->result_slot;
    if (!Script_IsString(v) || slot < 0 || slot >= stack->top - stack->base)
        return SCRIPT_NOT_HELD;
    Script_ReleaseString(v.string, 1);
    ScriptValue *at = Script_ArgPointer(stack, slot);
    ScriptValue old = *at;
    *at = v;
    Script_ArgRelease(stack);
    Script_ReleaseValue(&old);
    return SCRIPT_OK;
}
const ScriptClass &SClass()
{
    static ScriptClass cls = [] {
        ScriptClass c = ScriptObjectClass;
        c.finalize = FinalizeS;
        c.default_value = DefaultValueS;
        return c;
    }();
    return cls;
}

// The finalize of an object with a string value drops it.
class RegExpTest : public ScriptTest {
protected:
    int32_t global = 0;

    void UseCharset(CharsetId charset)
    {
        Script_RegisterClasses(engine);
        realm = Script_NewRealm(engine, charset, 0);
        ASSERT_NE(nullptr, realm);
        ScriptContextHandle c = Script_NewContext(realm);
        ASSERT_NE(nullptr, c);
        global = Script_InitGlobals(realm, c);
        ASSERT_NE(0, global);
        int32_t s = Script_NewNativeFunction(c, HolderOf(c), SCRIPT_GEN_OLD, 0, 0, &kMakeS, 0);
        ASSERT_NE(0, s);
        ScriptValue v = Script_ObjectValue(engine, s);
        ASSERT_TRUE(Script_PutPropertyByName(c, global, "S", 1, &v, SCRIPT_ATTR_HIDDEN));
        Script_RefObject(engine, s, -1);
        Script_FreeContext(c);
    }
    void TearDown() override
    {
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
        ScriptTest::TearDown();
    }

    // Runs source in slices of the budget: what it printed (then the
    // uncaught line), and in *slices the number of slices it took.
    std::string Run(const std::string &source, int32_t budget = 100000, int32_t *slices = nullptr)
    {
        FILE *out = std::tmpfile();
        ScriptContextHandle c = Script_NewContext(realm);
        EXPECT_NE(nullptr, c);
        QvjsRunOptions options;
        options.out = options.err = out;
        options.budget_ms = budget;
        int32_t count = 0;
        if (slices) {
            // An empty run points print at this output; then the run loop of qvjs, counted.
            ScriptContextHandle first = Script_NewContext(realm);
            EXPECT_EQ(QVJS_RUN_DONE, Qvjs_RunScript(first, "", 0, options));
            Script_FreeContext(first);
            EXPECT_TRUE(Script_AllocStack(c) && Qvjs_DefinePrint(c));
            HeapHandle code = Script_Compile(c, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                             CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
            EXPECT_NE(nullptr, code);
            int32_t function = Script_NewFunction(c, HolderOf(c), SCRIPT_GEN_YOUNG, code, nullptr);
            CodeBlock_AddRef(code, -1);
            ScriptValueStack *stack = &((ScriptContext *)c->block)->frame.stack;
            stack->argument_count = 0;
            stack->result_slot = -1;
            Script_Call(c, global, function, stack);
            Script_RefObject(engine, function, -1);
            int32_t answer;
            while ((answer = Script_Run(c, budget)) == SCRIPT_RUN_SLICE_OVER)
                count++;
            *slices = count + 1;
            EXPECT_EQ(SCRIPT_RUN_FINISHED, answer);
            Script_FreeStack(c);
        } else {
            Qvjs_RunScript(c, source.data(), (int32_t)source.size(), options);
        }
        Script_FreeContext(c);
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        std::fclose(out);
        return text;
    }
};

// Prints arrays element by element (escaped), null as null, anything else as text.
const char kShow[] =
    "function show(a) {\n"
    "  if (a === null || typeof a != 'object') return '' + a;\n"
    "  var o = '';\n"
    "  for (var i = 0; i < a.length; i++) o += (i ? ',' : '') + (a[i] === undefined ? '' : escape(a[i]));\n"
    "  return '[' + o + ']' + (a.index !== undefined ? '@' + a.index : '');\n"
    "}\n";

// show without escaping, for texts beyond ASCII.
const char kShowRaw[] =
    "function show(a) {\n"
    "  var o = '';\n"
    "  for (var i = 0; i < a.length; i++) o += (i ? ',' : '') + a[i];\n"
    "  return o;\n"
    "}\n";

// logged(f): what f's conversions logged, then f's result. o(name, text)
// converts to text and logs name; count(name, n) the same as a number.
const char kLogged[] =
    "var log = '';\n"
    "function o(name, text) { return {toString: function () { log += name; return text; }}; }\n"
    "function count(name, n) { return {valueOf: function () { log += name; return n; }}; }\n"
    "function logged(f) { log = ''; var r = show(f()); return log + ' ' + r; }\n"
    "var P = String.prototype;\n";

// Rows on which node and this engine agree.
const char *kPeerRows[] = {
    // The this value converts through its toString, first.
    "logged(function () { return P.replace.call(o('t', 'abc'), o('s', 'b'), o('r', 'X')); })",
    "logged(function () { return P.replace.call(o('t', 'abc'), o('s', 'b'), function (m) { return m + m; }); })",
    "logged(function () { return P.replace.call(o('t', 'a-b-c'), /-/g, function (m, i) { return i; }); })",
    "logged(function () { return P.replace.call(12, 2, 'x'); })",
    "logged(function () { return P.split.call(o('t', 'a,b,c'), o('s', ','), count('n', 2)); })",
    "logged(function () { return P.split.call(o('t', 'a1b2c'), /(\\d)/, count('n', 4)); })",
    "logged(function () { return P.split.call(12, ''); })",
    "logged(function () { return P.match.call(o('t', 'xaya'), o('s', 'a')); })",
    "logged(function () { return P.match.call(o('t', 'xaya'), /a/g); })",
    "logged(function () { return P.search.call(o('t', 'xaya'), o('s', 'y')); })",
    "logged(function () { return P.concat.call(o('t', 'a'), o('1', 'b'), o('2', 'c')); })",
    // A toString that gives an object is refused, even a RegExp.
    "(function () { try { return S('abc').match({toString: function () { return /b/; }}); } catch (e) { return e.name; } })()",
    "(function () { try { return S('abc').split({toString: function () { return /b/; }}); } catch (e) { return e.name; } })()",
    "(function () { try { return S('abc').replace({toString: function () { return /b/; }}, 'x'); } catch (e) { return e.name; } })()",
    "S('').split('')",
    "/b/.exec('abc')",
    "new RegExp('a', 'g').exec('aaa').index",
    "/(a)|(b)/.exec('b')",
    "/(a)|(b)/.exec('b').input",
    "S('foo').match(/o/g)",
    "S('foo').match(/x/g)",
    "S('abc').match('a.c')",
    "S('xabyab').match(/(a)(b)/)",
    "S('abc').search(/c/)",
    "S('abc').search('b')",
    "S('abc').search(/x/)",
    "S('abc').replace('a.c', 'x')",
    "S('a.c').replace('.', '$&$&')",
    "S('abc').replace(/b/, '[$&]')",
    "S('abc').replace(/b/, '$$')",
    "S('abc').replace(/b/, \"$`|$'\")",
    "S('abc').replace(/x*/g, '-')",
    "S('aXbX').replace(/x/gi, '$')",
    "S('ab').replace(/(a)(b)?/, '$2$1')",
    "S('ab').replace(/(a)/, '$01$0')",
    "S('abc').replace(/b/, function (m, i, s) { return m + i + s; })",
    "S('abc').replace('b', function (m, i, s) { return '<' + m + i + s + '>'; })",
    "S('abc').replace(/x*/g, function (m, i) { return i; })",
    "S('a,b,,c').split(',')",
    "S('a,b,,c').split(',', 2)",
    "S('a,b,,c').split(',', -1)",
    "S('abc').split('')",
    "S('').split(',')",
    "S('a1b2c').split(/(\\d)/)",
    "S('abc').split(/x*/)",
    "S('').split(/x*/)",
    "S('abc').split(/b/, 0)",
    "S('a b  c').split(/\\s+/)",
    "(function () { S('ab').match(/(a)(b)/); S('c').match(/c/); return RegExp.$1 + '|' + RegExp.$2; })()",
    "(function () { /(x)(y)/.exec('xy'); return RegExp.$2 + RegExp.$1; })()",
    "(function () { var r = /a/g; var o = ''; while (r.test('aaa')) o += r.lastIndex; return o + r.lastIndex; })()",
    "(function () { var r = /o/g; S('foo').match(r); return r.lastIndex; })()",
    "(function () { var r = /o/g; S('foo').replace(r, 'x'); return r.lastIndex; })()",
    "new RegExp(/a/g).global",
    "RegExp(/a/g).source",
    "/a/.compile('b', 'g').source",
    "(function () { try { new RegExp('a', 'gg'); } catch (e) { return e.name; } })()",
    "(function () { try { new RegExp('a', 'x'); } catch (e) { return e.name; } })()",
    "new RegExp('a', 'mig').multiline",
    "(function () { try { RegExp.prototype.exec.call({}, 'a'); } catch (e) { return e.name; } })()",
    "/a(b)c/i.toString()",
    "typeof /a/",
};

std::string PeerProgram(bool node)
{
    std::string js = node ? "var print = console.log; var S = String;\n" : "";
    js += kShow;
    js += kLogged;
    for (const char *row : kPeerRows)
        js += std::string("print(show(") + row + "));\n";
    return js;
}

std::string Node(const std::string &program)
{
    std::string path = TestHost_TempDir() + "/regexp_node.js";
    std::ofstream(path, std::ios::binary) << program;
    int status = -1;
    std::string out = CommandOutput("node " + path + " 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    return out;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST_F(RegExpTest, MethodsEqualNodes)
{
    int node_status = -1;
    CommandOutput("node --version", &node_status);
    ASSERT_EQ(0, node_status) << "node (Debian package nodejs) is the oracle of this test";
    UseCharset(CHARSET_WINDOWS_1252);
    std::vector<std::string> theirs = Lines(Node(PeerProgram(true)));
    std::vector<std::string> ours = Lines(Run(PeerProgram(false)));
    ASSERT_EQ(sizeof kPeerRows / sizeof kPeerRows[0], theirs.size());
    ASSERT_EQ(theirs.size(), ours.size()) << Run(PeerProgram(false));
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(theirs[i], ours[i]) << kPeerRows[i];
    // The $n updates keep no count in the realm record: its host word stays.
    EXPECT_EQ((int32_t)SCRIPT_REALM_WORD_16_VALUE, ((ScriptRealm *)realm->block)->word16);
}

// Where the engine follows its own rules rather than current engines'.
TEST_F(RegExpTest, OwnRulesWhereEnginesDiffer)
{
    UseCharset(CHARSET_WINDOWS_1252);
    struct Row { const char *expression, *printed; } rows[] = {
        {"/a/b/gim", ""},  // placeholder: toString of a source holding a slash, below
        {"new RegExp('a/b', 'gim').toString()", "/a/b/gim"},
        {"new RegExp().toString()", "//"},
        {"(function () { var r = /a*/g; r.lastIndex = 99; var m = r.exec('aaa'); return m.index + ':' + r.lastIndex; })()", "3:3"},
        {"(function () { var r = /a/g; r.lastIndex = 1.5; return r.exec('aa').index; })()", "0"},
        {"/(a)|(b)/.exec('b')", "[b,,b]@0"},
        {"(function () { /(a)/.exec('a'); RegExp.$1 = 'x'; return RegExp.$1; })()", "a"},
        {"S('abc').replace(/b/, '$1')", "ac"},
        {"S('ab').replace(/(a)/, '$10')", "b"},
        {"S('abc').split(undefined, 0)", "[abc]"},
        {"S('abc').match('A', 'i')", "[a]@0"},
        {"S('aa').match('a', 'g')", "[a,a]"},
        {"(function () { try { new RegExp('[^]'); } catch (e) { return e.name; } })()", "SyntaxError"},
        {"/\\u0100/.exec('\\u0100')", "null"},
        {"/\\u00e9/.test('\\xe9')", "true"},
        {"(function () { try { new RegExp(/a/, 'g'); } catch (e) { return e.name; } })()", "TypeError"},
        {"S('a1b22').replace(/(\\d)(\\d)?/g, function (m, a, b, i) { return '(' + a + ':' + b + '@' + i + ')'; })",
         "a(1:@1)b(2:2@3)"},
        {"(function () { var r = /a/g; r.lastIndex = '1'; r.test('aa'); return r.lastIndex; })()", "1"},
    };
    std::string program = kShow;
    for (size_t i = 1; i < sizeof rows / sizeof rows[0]; i++)
        program += std::string("print(show(") + rows[i].expression + "));\n";
    std::vector<std::string> ours = Lines(Run(program));
    ASSERT_EQ(sizeof rows / sizeof rows[0] - 1, ours.size()) << Run(program);
    for (size_t i = 1; i < sizeof rows / sizeof rows[0]; i++)
        EXPECT_EQ(rows[i].printed, ours[i - 1]) << rows[i].expression;
}

// A replacement function over 10,000 matches under a 1 ms slice: the
// replace gives up its frame for every call, so the run takes several
// slices and ends with the text an uninterrupted run gives.
TEST_F(RegExpTest, ReplaceWithFunctionResumesAcrossSlices)
{
    UseCharset(CHARSET_WINDOWS_1252);
    const std::string program =
        "var t = ''; for (var i = 0; i < 10000; i++) t += 'a' + (i % 10) + ',';\n"
        "var n = 0;\n"
        "var r = S(t).replace(/a(\\d)/g, function (m, d, at) { n++; return d + (at % 7); });\n"
        "print(n, S(r).search(/a/), S(r).match(/,/g).length, S(S(r).replace(/,/g, '')).split('').length);\n"
        "print(S(r).split(',', 3));\n";
    int32_t whole_slices = 0, sliced = 0;
    std::string whole = Run(program, 100000, &whole_slices);
    std::string parts = Run(program, 1, &sliced);
    EXPECT_EQ("10000 -1 10000 20000\n", whole.substr(0, whole.find('\n') + 1));
    EXPECT_EQ(whole, parts);
    EXPECT_GT(sliced, 2);
}

// A throw from the replacement function stays pending and frees the state.
TEST_F(RegExpTest, ThrowingReplacementLeavesTheException)
{
    UseCharset(CHARSET_WINDOWS_1252);
    EXPECT_EQ("caught boom\n",
              Run("try { S('aaa').replace(/a/g, function () { throw 'boom'; }); } catch (e) { print('caught', e); }\n"));
    EXPECT_EQ("uncaught: boom\n", Run("S('aaa').replace(/a/g, function () { throw 'boom'; });\n"));
}

// Character indexes in multi-byte realms against node on the same text
// (the characters are all in the BMP, where node's indexes count them).
TEST_F(RegExpTest, IndexesCountCharactersInUtf8)
{
    UseCharset(CHARSET_UTF8);
    const std::string program =
        "var t = 'h\xC3\xA9llo w\xC3\xB6rld \xE3\x81\x82\xE3\x81\x84';\n"
        "print(S(t).search(/w/), /\xC3\xB6(r)/.exec(t).index, S(t).replace(/o/g, function (m, i) { return i; }));\n"
        "print(show(S(t).split(/\\s/)), show(S(t).match(/[^a-z ]/g)), S(t).replace(/x*/g, '-'));\n"
        "var g = /l/g; g.exec(t); g.exec(t); print(g.lastIndex, /\\w+/.exec('\xC3\xA9t\xC3\xA9')[0]);\n";
    std::string node = Node("var print = function () { console.log(Array.prototype.join.call(arguments, ' ')); };"
                            " var S = String;\n" + std::string(kShowRaw) + program);
    EXPECT_EQ(node, Run(kShowRaw + program));
}

TEST_F(RegExpTest, IndexesCountCharactersInShiftJis)
{
    UseCharset(CHARSET_SHIFT_JIS);
    // あア is 82 A0 83 41 in Shift_JIS: the trail byte 41 is never an "A".
    const std::string program =
        "var t = 'x\x82\xa0\x83\x41" "A\x83\x41" "b';\n"
        "print(S(t).search(/A/), /A(.)/.exec(t).index, /A(.)/.exec(t)[1] == '\x83\x41', S(t).split('A').length);\n"
        "print(S(t).replace(/[^x]/g, function (m, i) { return i; }), S(t).match(/./g).length);\n";
    EXPECT_EQ("3 3 true 2\nx12345 6\n", Run(program));
}

}  // namespace

// Heavy backtracking ends at the store's step limit with a RangeError the
// script can catch, whichever method searched; the script goes on. A
// search that needs fewer steps than the limit is untouched.
TEST_F(RegExpTest, ASearchPastItsStepLimitThrowsACatchableError)
{
    UseCharset(CHARSET_UTF8);
    engine->regexp_store.step_limit = 200000;
    const struct {
        const char *call;
    } cases[] = {
        {"re.test(s)"}, {"re.exec(s)"}, {"s.match(re)"}, {"s.search(re)"},
        {"s.replace(re, 'x')"}, {"s.split(re)"}, {"s.replace(/(a+)+$/g, 'x')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        std::string program = std::string("var re = /(a+)+$/, s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!';\n"
                                           "try { ") + c.call + "; print('no error'); }\n"
                              "catch (e) { print(e instanceof RangeError, e.message); }\n"
                              "print('after', /(a+)+$/.test('aaaa!'), /(a+)+!$/.test(s));\n";
        EXPECT_EQ("true The regular expression needs too many steps on this text.\n"
                  "after false true\n",
                  Run(program));
    }
}

// The default limit leaves the searches of real pages alone: a long text
// with many matches, and backtracking that stays bounded.
TEST_F(RegExpTest, TheDefaultStepLimitLetsOrdinarySearchesFinish)
{
    UseCharset(CHARSET_UTF8);
    EXPECT_EQ("20000 1 true\n",
              Run("var s = ''; for (var i = 0; i < 20000; i++) s += 'ab ';\n"
                  "print(s.match(/a(b)\\s/g).length, s.replace(/(\\w+)\\s*/g, '').length + 1,"
                  " /^(ab |cd )*$/.test(s));\n"));
}
