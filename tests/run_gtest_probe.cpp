// run_gtest_probe.cpp: a GoogleTest program for run_gtest_test.py. Its
// tests pass unless QV_PROBE names one of the faults below, which the
// runner must pin on the right test: a crash (with or without a child
// left holding the output), an exit inside a test, a hang, a leak reported
// at exit, a plain failure, a failure of one value of a parameterised test
// (whose end line carries the value).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool Probing(const char *fault)
{
    const char *chosen = getenv("QV_PROBE");
    return chosen && strcmp(chosen, fault) == 0;
}

TEST(Probe, First)
{
    EXPECT_EQ(std::string("a") + "b", "ab");
}

TEST(Probe, Crashes)
{
    // "orphan": a child left behind holds the output open for a minute.
    if (Probing("orphan") && fork() == 0) {
        sleep(60);
        _exit(0);
    }
    if (Probing("crash") || Probing("orphan"))
        raise(SIGSEGV);
    SUCCEED();
}

TEST(Probe, Exits)
{
    if (Probing("exit"))
        exit(0);
    SUCCEED();
}

TEST(Probe, Hangs)
{
    if (Probing("hang"))
        pause();
    SUCCEED();
}

TEST(Probe, Leaks)
{
    if (Probing("leak")) {
        char *kept = new char[64];
        kept[0] = 1;
        kept = nullptr;
    }
    SUCCEED();
}

TEST(Probe, Fails)
{
    EXPECT_FALSE(Probing("fail")) << "the probe's failure";
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "skipped on purpose";
}

TEST(Probe, DISABLED_Never)
{
    FAIL() << "a disabled test ran";
}

class ProbeValues : public testing::TestWithParam<int> {};

TEST_P(ProbeValues, Positive)
{
    EXPECT_GT(GetParam(), 0);
    EXPECT_FALSE(Probing("param") && GetParam() == 2) << "the second value fails";
}

INSTANTIATE_TEST_SUITE_P(Small, ProbeValues, testing::Values(1, 2, 3));

}  // namespace
