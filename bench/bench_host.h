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

struct BenchHost {
    bool ready = false;
    std::string folder;
    // name names the scratch folder; with stand_ins, form controls get
    // their focus items from the test stand-in of element handling (links
    // get theirs from the viewer).
    BenchHost(const char *name, size_t main_block, bool stand_ins)
    {
        TestHostOptions options;
        options.main_block = main_block;
        ready = TestHost_Start(options);
        if (!ready)
            return;
        NetHost_Start();
        if (stand_ins)
            InteractionStandIns_Install();
        std::string pattern = std::string("/tmp/qv_") + name + "_XXXXXX";
        if (mkdtemp(pattern.data()))
            folder = pattern;
        ready = !folder.empty();
    }
    ~BenchHost()
    {
        if (!folder.empty())
            CommandOutput("rm -rf '" + folder + "'");
    }
};
