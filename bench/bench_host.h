// bench_host.h: the engine started once for a bench program, with a
// scratch folder for the pages it writes (removed at exit).
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <string>

#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/test_host.h"

// A bench's host is a global, so the engine starts on the first test of
// `ready` (inside a benchmark, once main has begun), not in the
// constructor: in the static release build the bench's constructor ran
// before the engine's own globals were made, and the layout's frame
// operations the stand-ins copy were still all zero (pages then had no
// layout tree, and the first BODY crashed).
struct BenchHost {
    struct Ready {
        BenchHost *host;
        operator bool() const { return host->Start(); }
    };
    Ready ready{this};
    std::string folder;   // set once ready has answered true
    // name names the scratch folder; with stand_ins, form controls get
    // their focus items from the test stand-in of element handling (links
    // get theirs from the viewer).
    BenchHost(const char *name, size_t main_block, bool stand_ins)
        : name_(name), main_block_(main_block), stand_ins_(stand_ins)
    {
    }
    ~BenchHost()
    {
        if (!folder.empty())
            CommandOutput("rm -rf '" + folder + "'");
    }

private:
    // Starts the engine once; whether it runs with a scratch folder.
    bool Start()
    {
        if (tried_)
            return !folder.empty();
        tried_ = true;
        TestHostOptions options;
        options.main_block = main_block_;
        if (!TestHost_Start(options))
            return false;
        NetHost_Start();
        if (stand_ins_)
            InteractionStandIns_Install();
        std::string pattern = std::string("/tmp/qv_") + name_ + "_XXXXXX";
        if (mkdtemp(pattern.data()))
            folder = pattern;
        return !folder.empty();
    }

    const char *name_;
    size_t main_block_;
    bool stand_ins_;
    bool tried_ = false;
};
