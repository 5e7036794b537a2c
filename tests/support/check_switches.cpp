// check_switches.cpp: QV_CHECKS in the environment sets the whole-record
// checkers' switches of every program linked with the test support (test
// programs and tools) as it starts: 0 turns them off, to measure what they
// cost; 1 checks after every step; 2 paces the document and box-tree
// checks (the test build's default). Unset, the build's defaults hold; in
// a release build the checks are compiled out and the variable does
// nothing.
#include <cstdlib>

#include "engine/layout/box_tree.h"
#include "engine/markup/document_tree.h"
#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/tls/ssl_client.h"

namespace {

struct CheckSwitchesFromEnvironment {
    CheckSwitchesFromEnvironment()
    {
        const char *value = std::getenv("QV_CHECKS");
        if (!value || !*value || !QV_CHECKS)
            return;
        int mode = std::atoi(value);
        if (mode < CHECKS_OFF || mode > CHECKS_PACED)
            return;
        DocumentChecks = BoxTreeChecks = mode;
        ScriptHeapChecks = CodeBlockChecks = SslChecks = mode != CHECKS_OFF;
    }
} check_switches_from_environment;

}  // namespace
