// python_runner_test.cpp: scripts run through the program's one Python
// runner (python_runner.h) give what "python3 SCRIPT ARGS < INPUT" would:
// exit status, standard output as bytes, standard error, input, argv,
// working folder, and nothing carried from one request to the next but the
// imported modules; a runner that dies fails the call and is replaced.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/python_runner.h"
#include "support/scratch_folder.h"

namespace {

std::string all_bytes(bool reversed = false)
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += (char)(reversed ? 255 - i : i);
    return s;
}

TEST(PythonRunner, ProgramTextGivesStatusOutputAndError)
{
    struct Case {
        const char *code;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;  // expected at the end of standard error
    } const cases[] = {
        {"print('hi')", {}, "", 0, "hi\n", ""},
        {"import sys\nsys.exit(3)", {}, "", 3, "", ""},
        {"import sys\nsys.exit(261)", {}, "", 5, "", ""},
        {"import sys\nsys.exit('stopped')", {}, "", 1, "", "stopped\n"},
        {"import sys\nprint('half', end='')\nsys.exit(None)", {}, "", 0, "half", ""},
        {"raise ValueError('bad case')", {}, "", 1, "", "ValueError: bad case\n"},
        {"import sys\nsys.stdout.buffer.write(bytes(range(256)))", {}, "", 0, all_bytes(), ""},
        {"import sys\nprint('to error', file=sys.stderr)\nprint('to out')", {}, "", 0, "to out\n", "to error\n"},
        // Input as bytes and as text, line ends as they came.
        {"import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read()[::-1])", {}, all_bytes(), 0,
         all_bytes(true), ""},
        {"import sys\nsys.stdout.write(sys.stdin.read().upper())", {}, "ab\r\ncd\n\xc3\xa9", 0, "AB\r\nCD\n\xc3\x89", ""},
        {"import sys\nprint(sys.argv)", {"one", "two words", ""}, "", 0, "['-c', 'one', 'two words', '']\n", ""},
        // Descriptors 1 and 2 are the request's too: a child's output and
        // os.write land in the reply, in order with print's.
        {"import os, subprocess, sys\nprint('a', flush=True)\nsubprocess.run(['echo', 'b'])\nos.write(2, b'c')", {}, "",
         0, "a\nb\n", "c"},
    };
    for (const Case &c : cases) {
        PythonResult r = PythonRunCode(c.code, c.args, c.input);
        EXPECT_EQ(c.status, r.status) << c.code << "\n" << r.err;
        EXPECT_EQ(c.out, r.out) << c.code;
        ASSERT_GE(r.err.size(), c.err.size()) << c.code;
        EXPECT_EQ(c.err, r.err.substr(r.err.size() - c.err.size())) << c.code;
        if (c.err.empty())
            EXPECT_EQ("", r.err) << c.code;
    }
}

// A script file runs as __main__ with its own folder first on the path, and
// requests in a row keep nothing of each other's but imported modules.
TEST(PythonRunner, RequestsInARowAreIndependent)
{
    ScratchFolder folder("py-runner-test");
    std::string helper = folder.Write("sibling.py", "WORD = 'from the sibling'\n");
    std::string script = folder.Write("main.py",
                                      "import os, sys, sibling\n"
                                      "print(__name__, sibling.WORD, sys.argv[1:], os.getcwd())\n"
                                      "print(os.environ.get('QV_RUNNER_MARK'), sys.path.count('/nowhere'))\n"
                                      "os.environ['QV_RUNNER_MARK'] = 'set'\n"
                                      "sys.path.append('/nowhere')\n"
                                      "os.chdir('/')\n"
                                      "sys.argv.append('left behind')\n");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    for (const std::vector<std::string> &args : {std::vector<std::string>{"first", "x"}, {"second"}, {}}) {
        std::string words;
        for (const std::string &arg : args)
            words += (words.empty() ? "'" : ", '") + arg + "'";
        PythonResult r = PythonRun(script, args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("__main__ from the sibling [" + words + "] " + cwd + "\nNone 0\n", r.out);
    }
    EXPECT_EQ("True\n", PythonRunCode("import sys\nprint('sibling' in sys.modules)").out);
}

// A file the script left open is closed, and so written, before the reply,
// as at the end of a process; the function keeps the namespace in a cycle.
TEST(PythonRunner, FilesLeftOpenAreWrittenBeforeTheReply)
{
    ScratchFolder folder("py-runner-test");
    std::string out = folder.path + "/written";
    std::string script = folder.Write("leave_open.py",
                                      "import sys\n"
                                      "def keep(): return keep\n"
                                      "f = open(sys.argv[1], 'w')\n"
                                      "f.write('all of it')\n");
    PythonResult r = PythonRun(script, {out});
    EXPECT_EQ(0, r.status) << r.err;
    FILE *f = std::fopen(out.c_str(), "rb");
    ASSERT_TRUE(f);
    char text[32] = {};
    size_t n = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    EXPECT_EQ("all of it", std::string(text, n));
}

TEST(PythonRunner, ARunnerThatDiesFailsTheCallAndIsReplaced)
{
    PythonResult r;
    EXPECT_NONFATAL_FAILURE(
        r = PythonRunCode("import os, sys\nprint('last words', file=sys.stderr, flush=True)\nos._exit(7)"),
        "exit status 7");
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("last words\n", r.err);
    r = PythonRunCode("print('again')");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("again\n", r.out);
}

TEST(PythonRunner, CallsFromSeveralThreadsTakeTurns)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 5;
    std::vector<std::string> answers[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t, &answers] {
            for (int i = 0; i < kCalls; i++)
                answers[t].push_back(
                    PythonRunCode("import sys\nprint(sys.argv[1] * 2)", {std::to_string(t) + std::to_string(i)}).out);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kCalls; i++) {
            std::string word = std::to_string(t) + std::to_string(i);
            EXPECT_EQ(word + word + "\n", answers[t][i]);
        }
}

}  // namespace
