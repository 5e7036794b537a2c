// compiler_test.cpp: Script_Compile. Golden listings of qvjs --code for the
// code shapes of statements, expressions, literals, folding and the
// finishing pass; the syntax-error texts from one-line fixtures, with and
// without automatic semicolons; parameter texts; the nesting bounds ending
// in out of memory; and compiling under failing allocations.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/command_output.h"
#include "support/memory_sweep.h"
#include "support/test_paths.h"

namespace {

// A file that cannot be opened reads as an empty string and raises no error, so a caller that
// needs the content must check for that itself.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string CodeDir() { return TestPaths_Data() + "/script/code/"; }
std::string MessagesDir() { return TestPaths_Data() + "/script/messages/"; }

// The arguments go into the command line unquoted and the shell splits them. Standard error is
// kept out of the returned text: it is dropped unless the caller names a file for it.
std::string Qvjs(const std::string &arguments, int *status, const std::string &errors = "/dev/null")
{
    return CommandOutput(TestPaths_Tools() + "/qvjs " + arguments + " 2>" + errors, status);
}

// Every listing, also with every heap block moving at each allocation and
// with a collection before each object allocation: the same text, and a
// clean heap (qvjs exits 3 on a leak).
class GoldenListing : public testing::TestWithParam<const char *> {};

TEST_P(GoldenListing, MatchesQvjsCode)
{
    std::string name = GetParam();
    std::string golden = ReadAll(CodeDir() + name + ".txt");
    // A missing listing would read as empty text, so the test stops here and does not go on to
    // compare qvjs with nothing.
    ASSERT_FALSE(golden.empty());
    // The empty entry is the plain run. The other options end in a space because they are joined
    // directly to "--code".
    for (const char *extra : {"", "--move-every ", "--gc-every "}) {
        SCOPED_TRACE(extra);
        int status = -1;
        EXPECT_EQ(golden, Qvjs(std::string(extra) + "--code " + CodeDir() + name + ".js", &status));
        EXPECT_EQ(0, status);
    }
}

// Each name stands for a pair in the code folder, the script NAME.js and its listing NAME.txt. A
// new case needs both files and its name here.
INSTANTIATE_TEST_SUITE_P(Compiler, GoldenListing,
                         testing::Values("var", "if", "loops", "forin", "jumps", "return", "with", "switch",
                                         "try", "functions", "expressions", "literals", "folding", "hints",
                                         "asi", "withcatch", "compact127", "compact128"));

// qvjs --code reports a SyntaxError with its message and exits 1; --no-asi
// turns automatic semicolons off.
TEST(Compiler, QvjsReportsSyntaxErrors)
{
    // The errors field is the whole of standard error, final newline included, since it is
    // compared as one string. Options end in a space for the same reason as above.
    struct Case {
        const char *source;
        const char *options;
        int status;
        const char *errors;
    } cases[] = {
        {"a = 1 b = 2", "", 1, "uncaught: SyntaxError: ; is missing.This is an unexpected identifier. b\n"},
        {"a = 1\nb = 2", "", 0, ""},
        {"a = 1\nb = 2", "--no-asi ", 1,
         "uncaught: SyntaxError: ; is missing.This is an unexpected identifier. b\n"},
        {"return 1;", "", 1, "uncaught: SyntaxError: There is an invalid return statement.\n"},
        {"x = \"abc", "", 1, "uncaught: SyntaxError\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // Names of this process's own: other test programs share the folder.
        std::string stem = testing::TempDir() + "compiler_qvjs_" + std::to_string(getpid());
        std::string path = stem + ".js";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before qvjs opens it.
        std::ofstream(path, std::ios::binary) << c.source;
        std::string errors = stem + ".txt";
        int status = -1;
        std::string out = Qvjs(std::string(c.options) + "--code " + path, &status, errors);
        EXPECT_EQ(c.status, status);
        // A failing compile must leave standard output empty, with no partial listing. A
        // successful one must print something, but its text is left to the golden listings.
        if (c.status)
            EXPECT_EQ("", out);
        else
            EXPECT_NE("", out);
        std::string text = ReadAll(errors);
        EXPECT_EQ(c.errors, text);
        // The checks above are EXPECTs, which do not leave the function, so both files are removed
        // even after a mismatch.
        std::remove(path.c_str());
        std::remove(errors.c_str());
    }
}

// One fixture row. The line is its number in the fixture file, used to point at the row when a
// check fails; it is not a line of the script.
struct MessageCase {
    int line;
    std::string source;
    std::string message;  // "ok": compiles
};

// Reads rows of the form "SOURCE -> MESSAGE". Empty lines and lines starting with # are skipped
// but still counted, so the numbers match what an editor shows.
std::vector<MessageCase> ReadMessages(const std::string &path)
{
    std::vector<MessageCase> cases;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (line.empty() || line[0] == '#')
            continue;
        // The last arrow is the separator, so a source may itself contain " -> " but a message may
        // not.
        size_t arrow = line.rfind(" -> ");
        // A malformed row fails the test but does not end the reading, so the remaining rows are
        // still tried.
        if (arrow == std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": no \" -> \"";
            continue;
        }
        std::string source;
        for (size_t i = 0; i < arrow; i++) {
            if (line[i] == '\\' && i + 1 < arrow && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
                source += line[i + 1] == 'n' ? '\n' : '\\';
                // Steps over the second character of the pair, so it cannot start another one: the
                // three characters \\n become a backslash and the letter n, not a newline.
                i++;
            } else {
                source += line[i];
            }
        }
        // The 4 is the length of " -> ", so the message starts right after the separator's last
        // space.
        cases.push_back({number, source, line.substr(arrow + 4)});
    }
    return cases;
}

// Compile hands its caller a reference to the returned block, and each test gives it back with
// CodeBlock_AddRef(block, -1) once it has finished looking at it.
class CompilerTest : public ScriptTest {
protected:
    // Compiles in a fresh context of the realm: the block, or null with the
    // message and line of the SyntaxError raised.
    HeapHandle Compile(ScriptRealmHandle in_realm, const std::string &source, std::string *message,
                       int32_t *line, int32_t *state, const char *parameters = nullptr,
                       int32_t kind = CODE_KIND_SCRIPT, uint32_t flags = CODE_TOP_LEVEL)
    {
        // A context of its own for each compile keeps the error state and completion of one case
        // from showing up in the next.
        ScriptContextHandle ctx = Script_NewContext(in_realm);
        EXPECT_NE(nullptr, ctx);
        HeapHandle block = Script_Compile(ctx, parameters, parameters ? (int32_t)strlen(parameters) : 0,
                                          source.data(), (int32_t)source.size(), 1, kind, flags);
        *state = Ctx(ctx)->error_state;
        message->clear();
        *line = 0;
        if (const RecordedError *error = ErrorOf(Ctx(ctx)->completion)) {
            EXPECT_EQ(SCRIPT_SYNTAX_ERROR, error->code);
            *message = error->message;
            *line = error->line;
        }
        // State, message and line were copied out above because they are read through the context.
        // The block is returned after the context is gone.
        Script_FreeContext(ctx);
        return block;
    }

    void RunMessages(const std::string &file, uint32_t options)
    {
        // Options belong to a realm, so a run with any of them set needs a new one; with 0 the
        // fixture's own realm serves.
        ScriptRealmHandle in_realm = options ? Script_NewRealm(engine, 0, options) : realm;
        ASSERT_NE(nullptr, in_realm);
        std::vector<MessageCase> cases = ReadMessages(MessagesDir() + file);
        // A missing or nearly empty fixture would make the loop below pass without testing
        // anything.
        ASSERT_GT(cases.size(), 10u);
        for (const MessageCase &c : cases) {
            SCOPED_TRACE(file + ":" + std::to_string(c.line) + ": " + c.source);
            std::string message;
            int32_t line = 0, state = 0;
            HeapHandle block = Compile(in_realm, c.source, &message, &line, &state);
            if (c.message == "ok") {
                EXPECT_NE(nullptr, block) << message;
                EXPECT_EQ(0, state);
                EXPECT_EQ(1, Script_CheckCompiledBlock(block));
            } else {
                EXPECT_EQ(nullptr, block);
                // A rejected source must leave an exception pending, which tells a syntax error
                // apart from running out of memory: both return a null block.
                EXPECT_EQ(SCRIPT_STATE_PENDING, state);
                EXPECT_EQ(c.message, message);
                EXPECT_EQ(-1, line);
            }
            // This tests the block and not the expected message, so a source that compiles against
            // expectation still has its reference released.
            if (block)
                CodeBlock_AddRef(block, -1);
        }
    }
};

TEST_F(CompilerTest, Messages) { RunMessages("messages.txt", 0); }

TEST_F(CompilerTest, MessagesWithoutAutomaticSemicolons)
{
    RunMessages("messages_no_asi.txt", SCRIPT_REALM_NO_ASI);
}

// The parameter text of a Function constructor or an event handler.
TEST_F(CompilerTest, ParameterTexts)
{
    struct Case {
        const char *parameters;
        const char *body;
        const char *message;  // null: compiles with `names`
        const char *names;
    } cases[] = {
        {"a, b", "return a + b;", nullptr, "a,b"},
        {"", "return 1;", nullptr, ""},
        {"event", "x(event)", nullptr, "event"},
        {"a,", "", "Identifier is missing. Source code is incomplete.", nullptr},
        {"a, 1", "", "Identifier is missing. This is an unexpected symbol. 1", nullptr},
        {"a b", "", "This is an unexpected identifier. b", nullptr},
        {"(a)", "", "This is an unexpected symbol. (", nullptr},
        {"a", "return", nullptr, "a"},
        {"a", "}", "This is an unexpected symbol. }", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parameters) + " | " + c.body);
        std::string message;
        int32_t line = 0, state = 0;
        // The empty string is a parameter text without names, unlike the null used for scripts.
        // Compiled as a function and without the top-level flag, a body may hold a return
        // statement, which the script case above rejects.
        HeapHandle block = Compile(realm, c.body, &message, &line, &state, c.parameters,
                                   CODE_KIND_FUNCTION, 0);
        if (!c.message) {
            ASSERT_NE(nullptr, block) << message;
            // The lock gives a direct pointer into the heap block. The pointer is good until the
            // matching unlock, so everything read through b comes before it.
            CodeBlock *b = (CodeBlock *)Heap_Lock(block);
            std::string names;
            // An id of 0 ends the list, for an empty list as well, so the parameter text "" yields
            // no names.
            for (int32_t id = b->parameters.first; id; id = Script_WordListNext(&b->parameters, id)) {
                Atom atom = (Atom)Script_WordListGet(&b->parameters, id);
                // The comma goes before each name but the first, so the text "a, b" gives "a,b"
                // whatever its spacing was.
                names += (names.empty() ? "" : ",") + std::string(Atom_Text(atom), Atom_Length(atom));
            }
            EXPECT_EQ(c.names, names);
            EXPECT_EQ(CODE_KIND_FUNCTION, b->kind);
            EXPECT_EQ(CODE_FINISHED, b->flags & CODE_FINISHED);
            Heap_Unlock(block);
            CodeBlock_AddRef(block, -1);
        } else {
            EXPECT_EQ(nullptr, block);
            EXPECT_EQ(c.message, message);
            EXPECT_EQ(-1, line);
        }
    }
}

// A function's source range is the text strictly between its braces;
// nested blocks come in source order and inherit only the no-source flag.
TEST_F(CompilerTest, NestedBlocksAndSourceRanges)
{
    // Offsets count from the start of this whole text. The first body starts at 15, just after its
    // brace, and is 11 characters long with both its spaces; the second starts at 45 and is 5
    // long.
    std::string source = "function f(a) { return a; }\nx = function () {var y};";
    std::string message;
    int32_t line = 0, state = 0;
    HeapHandle block = Compile(realm, source, &message, &line, &state, nullptr, CODE_KIND_EVAL,
                               CODE_TOP_LEVEL | CODE_NO_SOURCE | CODE_COMPLETION_VALUE);
    ASSERT_NE(nullptr, block) << message;
    EXPECT_EQ(1, Script_CheckCompiledBlock(block));
    CodeBlock *b = (CodeBlock *)Heap_Lock(block);
    EXPECT_EQ(CODE_KIND_EVAL, b->kind);
    EXPECT_EQ(0, b->source_offset);
    EXPECT_EQ((int32_t)source.size(), b->source_length);
    struct Expected {
        int32_t kind;
        const char *body;
    } expected[] = {{CODE_KIND_FUNCTION, " return a; "}, {CODE_KIND_EXPRESSION, "var y"}};
    int32_t i = 0;
    for (int32_t id = b->nested.first; id; id = Script_WordListNext(&b->nested, id), i++) {
        // Stops before a third nested block could index past the two expected entries.
        ASSERT_LT(i, 2);
        HeapHandle nested = (HeapHandle)Script_WordListGet(&b->nested, id);
        CodeBlock *n = (CodeBlock *)Heap_Lock(nested);
        EXPECT_EQ(expected[i].kind, n->kind);
        EXPECT_EQ(expected[i].body, source.substr((size_t)n->source_offset, (size_t)n->source_length));
        // The masked flags are compared as a whole, so a top-level flag passed down to a nested
        // block fails here just as a lost no-source flag does.
        EXPECT_EQ(CODE_NO_SOURCE, n->flags & (CODE_CALLER_FLAGS | CODE_TOP_LEVEL));
        Heap_Unlock(nested);
    }
    // The loop checks just the blocks it finds, so this catches a missing one.
    EXPECT_EQ(2, i);
    Heap_Unlock(block);
    CodeBlock_AddRef(block, -1);
}

std::string Repeat(const std::string &piece, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += piece;
    return out;
}

// Nesting far past the bounds ends in out of memory, never a crash;
// nesting well inside them compiles.
TEST_F(CompilerTest, DeepNestingIsOutOfMemory)
{
    // The name labels the trace in place of the source, which can run to hundreds of thousands of
    // characters.
    struct Case {
        const char *name;
        std::string source;
        bool compiles;
    } cases[] = {
        {"parentheses", "x = " + Repeat("(", 100000) + "1" + Repeat(")", 100000), false},
        {"arrays", "x = " + Repeat("[", 100000) + Repeat("]", 100000), false},
        {"objects", "x = " + Repeat("{a:", 100000) + "1" + Repeat("}", 100000), false},
        {"functions", Repeat("x = function(){", 100000) + Repeat("}", 100000), false},
        {"blocks", Repeat("{", 20000) + Repeat("}", 20000), false},
        {"ifs", Repeat("if (a) ", 20000) + ";", false},
        {"labels", [] {
             // The labels get different names because ECMAScript forbids nesting a label inside
             // another of the same name, and that syntax error would end the compile before the
             // depth could.
             std::string s;
             for (int i = 0; i < 2000; i++)
                 s += "L" + std::to_string(i) + ": ";
             return s + ";";
         }(), false},
        {"assignments", Repeat("a = ", 20000) + "1", false},
        // Each switch compiles its clauses into an array of its own; array
        // ids end at 255.
        {"switches", Repeat("switch (x) { case 1: ", 300) + Repeat("}", 300), false},
        {"some switches", Repeat("switch (x) { case 1: ", 200) + Repeat("}", 200), true},
        {"unclosed parentheses", "x = " + Repeat("(", 100000), false},
        {"calls", "f" + Repeat("(g", 20000) + Repeat(")", 20000), false},
        {"else if chain", "if (a) b;" + Repeat(" else if (a) b;", 20000), true},
        {"some parentheses", "x = " + Repeat("(", 200) + "1" + Repeat(")", 200), true},
        {"some arrays", "x = " + Repeat("[", 100) + Repeat("]", 100), true},
        {"some functions", Repeat("x = function(){", 60) + Repeat("}", 60), true},
        {"long sum", "x = 1" + Repeat(" + a", 20000), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        int32_t line = 0, state = 0;
        HeapHandle block = Compile(realm, c.source, &message, &line, &state);
        if (c.compiles) {
            EXPECT_NE(nullptr, block) << message;
            EXPECT_EQ(0, state);
            EXPECT_EQ(1, Script_CheckCompiledBlock(block));
            CodeBlock_AddRef(block, -1);
        } else {
            EXPECT_EQ(nullptr, block);
            // The state separates a reached bound from a syntax error. If the latter came first,
            // its message is printed with the failure.
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, state) << message;
        }
    }
}

// An instruction array may not reach the instruction limit (lowered here):
// straight code, a switch's clauses and a for loop's update clause (both
// appended from arrays of their own) end in out of memory at it.
TEST_F(CompilerTest, InstructionLimit)
{
    // The sizes surround the limit of 150 set below. At one instruction or more apiece, 200
    // repeats must pass it, while 50 statements fit as long as they take fewer than three each on
    // average.
    struct Case {
        const char *name;
        std::string source;
    } cases[] = {
        {"straight", Repeat("a; ", 200)},
        {"switch clauses", "switch (x) { case 1: " + Repeat("a; ", 200) + "}"},
        {"switch tests", "switch (x) { " + Repeat("case 1: ", 200) + "}"},
        {"for update", "for (;; " + Repeat("a, ", 200) + "a) ;"},
        {"function body", "function f() { " + Repeat("a; ", 200) + "}"},
        {"fits", Repeat("a; ", 50)},
    };
    // The limit is a global shared with the other tests in this program. The loop uses EXPECT and
    // no ASSERT, because an early return would skip restoring it.
    int32_t saved = CodeInstructionLimit;
    CodeInstructionLimit = 150;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        int32_t line = 0, state = 0;
        HeapHandle block = Compile(realm, c.source, &message, &line, &state);
        // The expected outcome hangs on this name, so renaming the row would turn its expectation
        // around.
        if (std::string(c.name) == "fits") {
            EXPECT_NE(nullptr, block);
            CodeBlock_AddRef(block, -1);
        } else {
            EXPECT_EQ(nullptr, block);
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, state);
        }
    }
    CodeInstructionLimit = saved;
}

// This script is compiled and never run, so its endless loops and undefined names do no harm. It
// has to stay valid, because the sweep accepts no failure but out of memory. A construct added
// here is covered by the sweep as well.
const char kEveryStatement[] =
    "var a = 1, b, c = [1, , 'x', {k: 2, 'q': [3]}];\n"
    "function f(p, q) { var r = p + q * 2; return r ? -r : typeof q; }\n"
    "g = function named(x) { return x ? named(x - 1) : 0; };\n"
    "o = {get v() { return 1; }, n: 'a' + 'b'};\n"
    "if (a < 2) b = 1; else if (a) b = 2; else { b = 3; }\n"
    "while (a) { if (--a) continue; break; }\n"
    "do a++; while (a < 3)\n"
    "for (var i = 0; i < 3; i++, a--) c[i] = i;\n"
    "for (;;) break;\n"
    "for (var k in o) { if (k) continue; }\n"
    "for (o.p in c) ;\n"
    "L: for (k in o) { for (i in c) { continue L; } break L; }\n"
    "with (o) { n = 2; }\n"
    "switch (a) { case 1: b = 1; break; default: b = 0; case 2 + 3: { b = 5; } }\n"
    "try { throw new Error('x'); } catch (e) { b = e; } finally { b = null; }\n"
    "try { f(1, 2); } catch (e) { }\n"
    "try { a.b.c = delete o.n; } finally { void 0; }\n"
    "M: { break M; }\n"
    "a = a && b || (c ? 1 : 2), a += 1, a >>>= 2;\n"
    "new f(1).x = this.y instanceof Object || 'k' in o;\n";

// Every allocation of a compile failing once: out of memory each time, then
// the same listing, nothing leaked.
TEST_F(CompilerTest, MemorySweepOverEveryStatement)
{
    // Counts compiles that failed, not contexts: a round whose context could not be made returns
    // before reaching the counter.
    int failures = 0;
    MemorySweep([&] {
        ScriptContextHandle ctx = Script_NewContext(realm);
        if (!ctx)
            return false;
        HeapHandle block = Script_Compile(ctx, nullptr, 0, kEveryStatement, (int32_t)strlen(kEveryStatement),
                                          1, CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        if (block) {
            EXPECT_EQ(0, Ctx(ctx)->error_state);
            EXPECT_EQ(1, Script_CheckCompiledBlock(block));
            CodeBlock_AddRef(block, -1);
        } else {
            // The state is read before the context is freed below. Any other state, such as a
            // pending syntax error, would mean that a failed allocation was reported as something
            // else.
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, Ctx(ctx)->error_state);
            failures++;
        }
        Script_FreeContext(ctx);
        // True means that a block was produced. Both outcomes come through here, after the block
        // and the context have been released.
        return block != nullptr;
    });
    // More than ten failed compiles show that the failing allocations reached well into the
    // compiler and did not stop at its first steps.
    EXPECT_LT(10, failures);
}

}  // namespace
