// check.cpp: what a failed whole-record check does (check.h).
#include "check.h"

#include <cstdio>
#include <cstdlib>

int CheckFaultsKept = 0;

void Check_Failed(const char *record, const char *rule, const void *where)
{
    if (CheckFaultsKept)
        return;
    std::fprintf(stderr, "%s check failed: %s (at %p)\n", record, rule ? rule : "(no rule named)", where);
    std::fflush(stderr);
    assert(!"a whole-record check failed");
    std::abort();
}
