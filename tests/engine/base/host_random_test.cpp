// host_random_test.cpp: the host's secret random source as the engine sees it.
#include <cstring>

#include "engine/base/host_random.h"
#include "support/test_host.h"

namespace {

int failing_source(void *, void *, size_t) { return 1; }

using HostRandomTest = EngineTest;

TEST_F(HostRandomTest, FillsFromTheInstalledSource)
{
    HostRandom saved = HostRandomServices;
    unsigned char buffer[64];
    HostRandomServices = HostRandom{nullptr, failing_source};   // a source that fails: refused
    EXPECT_EQ(0, Host_RandomFill(buffer, sizeof buffer));
    HostRandomServices = saved;   // the test host's kernel source
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_EQ(1, Host_RandomFill(a, sizeof a));
    ASSERT_EQ(1, Host_RandomFill(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));   // 2^-512 chance of a false failure
    int distinct = 0;
    for (int i = 1; i < 64; i++)
        distinct += a[i] != a[0];
    EXPECT_GT(distinct, 32);
    EXPECT_EQ(1, Host_RandomFill(nullptr, 0));
}

}  // namespace
