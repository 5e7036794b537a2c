// python_runner.h: Python oracle scripts run in one interpreter per test
// program (tests/tools/py_runner.py), instead of one start per case.
//
// The first call starts Debian's Python (/usr/bin/python3, or python3 on
// the PATH where that is missing) on the runner; later calls reuse it, so
// what a script imports (PIL, lxml, cryptography, html5lib) is imported
// once. Each call runs one script as __main__ with its own argv, standard
// input, working folder (the caller's) and captured output, and waits for
// its reply. Calls from several threads take turns.
//
// If the runner ends during a call (a crash, os._exit), the call fails the
// current test with what the runner and the script wrote to standard error,
// returns status -1, and the next call starts a new runner. A script that
// never ends holds the test until the test runner's time limit, as a
// command that never ends would.
#pragma once

#include <string>
#include <vector>

struct PythonResult {
    int status = -1;  // exit status as a shell sees it (0..255); -1: the runner failed
    std::string out;  // everything written to standard output (bytes)
    std::string err;  // everything written to standard error (bytes)
};

// Runs the script file `script` (a path) with `args` as sys.argv[1:] and
// `input` on its standard input.
PythonResult PythonRun(const std::string &script, const std::vector<std::string> &args = {},
                       const std::string &input = "");
// Runs program text as "python3 -c CODE ARGS…" would.
PythonResult PythonRunCode(const std::string &code, const std::vector<std::string> &args = {},
                           const std::string &input = "");

// As CommandOutput and CommandLines (command_output.h) for a script file:
// its standard output (as lines without their line ends, a last line
// without one counting too), its exit status in *status; what it wrote to
// standard error goes on to the test's, where a command's would have gone.
std::string PythonOutput(const std::string &script, const std::vector<std::string> &args = {},
                         const std::string &input = "", int *status = nullptr);
std::vector<std::string> PythonLines(const std::string &script, const std::vector<std::string> &args = {},
                                     const std::string &input = "", int *status = nullptr);
// The script file tests/tools/NAME of the checkout.
std::string PythonTool(const std::string &name);
