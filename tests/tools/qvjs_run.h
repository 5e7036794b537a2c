// qvjs_run.h: the run mode of qvjs. Compiles a file's text as a document's
// script in a realm whose global object the caller has made, gives the
// global object a `print` function (for test programs only), runs the
// script in slices of the budget and, between slices and at the end, the
// collections the page module's tick runs.
//
// Usage (qvjs.cpp, after its engine, realm and global object exist):
//     QvjsRunOptions run;
//     run.budget_ms = o.budget_ms; run.gc_every = o.gc_every;
//     status = Qvjs_RunScript(ctx, text.data(), (int32_t)text.size(), run);
//
// print(a, b, ...) writes the arguments' text joined by spaces and a line
// end to standard output. An uncaught exception prints "uncaught: " and its
// text on standard error: "NAME: MESSAGE" for an object with a name, else
// the value's text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/script/script.h"

struct QvjsRunOptions {
    int32_t budget_ms = SCRIPT_DEFAULT_BUDGET_MS;
    bool gc_every = false;   // check the heap after each collection
    FILE *out = stdout;      // print's output
    FILE *err = stderr;      // the uncaught exception, fatal states
    // Run between slices (a page's script steps the page there, so that an
    // edit the script waits for is applied).
    std::function<void()> between_slices;
};

// Exit status of a run.
enum : int {
    QVJS_RUN_DONE = 0,
    QVJS_RUN_UNCAUGHT = 1,   // also a SyntaxError of the compile
    QVJS_RUN_FATAL = 3,      // out of memory, an internal limit, the heap check
};

// Runs source (bytes in the realm's charset) in the realm of ctx, a context
// without a value stack yet; the context is left finished, without its
// stack. Answers a QVJS_RUN_* status.
int Qvjs_RunScript(ScriptContextHandle ctx, const char *source, int32_t length,
                   const QvjsRunOptions &options);
// Puts the print function on the realm's global object -> 1, or 0 when out
// of memory.
int Qvjs_DefinePrint(ScriptContextHandle ctx);
// The uncaught line's text of an exception: "NAME: MESSAGE" for an object
// with a name; an object without one as its toString gives it (run in a
// context of its own in ctx's realm), or its message when the conversion
// throws; a primitive as its text.
std::string Qvjs_UncaughtText(ScriptContextHandle ctx, const ScriptValue &exception);
