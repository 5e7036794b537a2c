// growth_check.h: whether the time an operation takes grows linearly with
// its input, for the tests of paths that once were quadratic.
//
// The operation runs at a size and at 8 times that size, each timed as
// the best of a few runs in the calling thread's CPU time (the operation
// runs on that thread), so that other programs on a busy machine rarely
// count; the check passes when the larger takes at most 12 times as long. A
// linear cost gives a ratio near 8 (less, with fixed costs), a quadratic
// one near 64. A ratio over the bound is measured again a few times before
// it counts, in case a whole round was slowed down. The heap's debugging
// mode that moves every movable block at each allocation, and the
// whole-record checks (document, box tree, script heap, code blocks, TLS
// connections) are off while it measures: each adds the cost of a walk to
// the edit, pass or step it follows.
#pragma once

#include <sys/resource.h>

#include <ctime>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "engine/base/handle_heap.h"
#include "engine/layout/box_tree.h"
#include "engine/markup/document_tree.h"
#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/tls/ssl_client.h"
#include "support/test_host.h"

// The test host of a scaling test: inputs of tens of thousands of
// elements, names or rules need a larger main arena (which holds every
// movable block's handle) than the usual test's; as much as qvparse takes.
inline TestHostOptions Growth_HostOptions()
{
    TestHostOptions options;
    options.main_block = 64 << 20;
    return options;
}

// The calling thread's CPU time so far, in seconds.
inline double Growth_ThreadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// The CPU time of the waited-for child programs so far, in seconds (for
// operations that run a tool).
inline double Growth_ChildrenSeconds()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The least thread CPU time of `runs` calls of fn, in seconds.
inline double Growth_BestSeconds(const std::function<void()> &fn, int runs = 3)
{
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        double start = Growth_ThreadSeconds();
        fn();
        double seconds = Growth_ThreadSeconds() - start;
        if (seconds < best)
            best = seconds;
    }
    return best;
}

// The heap's moving mode and the whole-record checks off for its lifetime.
struct Growth_DebugOff {
    int moves = HeapDebugMoveAll, documents = DocumentChecks, boxes = BoxTreeChecks;
    int heap = ScriptHeapChecks, code = CodeBlockChecks, tls = SslChecks;
    Growth_DebugOff()
    {
        HeapDebugMoveAll = 0;
        DocumentChecks = BoxTreeChecks = CHECKS_OFF;
        ScriptHeapChecks = CodeBlockChecks = SslChecks = CHECKS_OFF;
    }
    ~Growth_DebugOff()
    {
        HeapDebugMoveAll = moves;
        DocumentChecks = documents;
        BoxTreeChecks = boxes;
        ScriptHeapChecks = heap;
        CodeBlockChecks = code;
        SslChecks = tls;
    }
};

// Runs run(size) and run(8 * size) and says whether the second took at most
// 12 times as long; *report gets the measurements (for a failure message).
inline bool Growth_IsLinear(const std::function<void(int64_t)> &run, int64_t size, std::string *report)
{
    Growth_DebugOff debug_off;
    std::ostringstream out;
    for (int round = 0; round < 3; round++) {
        double small = Growth_BestSeconds([&] { run(size); });
        double large = Growth_BestSeconds([&] { run(8 * size); });
        out << "size " << size << ": " << small << " s, 8 times the size: " << large << " s (ratio "
            << (small > 0 ? large / small : 0) << ")\n";
        if (large <= 12 * small) {
            *report = out.str();
            return true;
        }
    }
    *report = out.str();
    return false;
}
