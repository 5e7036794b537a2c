// check.h: the engine's assertions.
//
// Two kinds of check, kept apart as Lua keeps api_check from lua_assert:
//   assert(x)      this module's own invariant; a failure means the module
//                  is broken. Gone in release builds (NDEBUG).
//   ALWAYS(x)      a defensive test the code believes is always true (or,
//   NEVER(x)       with NEVER, always false): in debug and test builds a
//                  wrong belief stops the program at once; in release builds
//                  the test stays as written, so the branch still guards.
// Whole-record checkers (Document_Check, BoxTree_Check, CodeBlock_Check,
// Ssl_CheckConnection, the script heap's) cost a walk of the record: they
// are compiled in only where QV_CHECKS is 1, which debug and test builds
// set and release builds do not.
//
// Each checker has a switch (DocumentChecks, BoxTreeChecks, ...) that says
// when the mutating code calls it: CHECKS_PACED by default where QV_CHECKS
// is 1, CHECKS_EVERY_STEP where a test asks for it, CHECKS_OFF in release
// builds and while a test times something. A broken rule stops the program
// through Check_Failed, naming the record, the rule and where it broke.
#pragma once

#include <cassert>
#include <cstdint>

#ifdef NDEBUG
#define ALWAYS(x) (x)
#define NEVER(x) (x)
#define QV_CHECKS 0
#else
#define ALWAYS(x) ((x) ? true : (assert(!"ALWAYS(" #x ") failed"), false))
#define NEVER(x) ((x) ? (assert(!"NEVER(" #x ") failed"), true) : false)
#define QV_CHECKS 1
#endif

// When a whole-record checker runs, the value of its switch.
enum CheckMode : int {
    CHECKS_OFF = 0,         // never (release builds; tests that time)
    CHECKS_EVERY_STEP = 1,  // after every mutating step (tests that ask)
    CHECKS_PACED = 2,       // after a step when the steps since the last walk paid for it
};
// A switch's value at start.
constexpr int CHECKS_DEFAULT = QV_CHECKS ? CHECKS_PACED : CHECKS_OFF;

// Pacing keeps the checks linear. A walk costs the record's size; a step
// earns CHECK_PACE_CREDIT, and a paced check walks once the credit since its
// last walk reaches the record's size. A record of up to CHECK_PACE_CREDIT
// parts is checked after every step; a larger one after every size /
// CHECK_PACE_CREDIT steps, so building or editing a record of n parts one
// part at a time costs O(n) in walks, not O(n^2).
constexpr int64_t CHECK_PACE_CREDIT = 64;

// The credit of one checker since its last walk.
struct CheckPace {
    int64_t credit;
};

// Whether a check under switch mode is due after one more step on a record
// of size parts; a due check starts a new round of credit.
inline bool CheckPace_Due(CheckPace *pace, int mode, int64_t size)
{
    if (mode == CHECKS_OFF)
        return false;
    pace->credit += CHECK_PACE_CREDIT;
    if (mode != CHECKS_EVERY_STEP && pace->credit < size)
        return false;
    pace->credit = 0;
    return true;
}

// A whole-record check under a switch found a broken rule: writes "<record>
// check failed: <rule> (at <where>)" to stderr and stops the program
// (assert, then abort), unless CheckFaultsKept is set, when it returns and
// the caller keeps the fault for the test to read.
void Check_Failed(const char *record, const char *rule, const void *where);
// Non-zero: Check_Failed returns instead of stopping. Only the tests of a
// checker itself set it, to see what the switch found.
extern int CheckFaultsKept;
