// resolver_test.cpp: the resolver client with the test host's resolver thread.
//
// Also built on its own with ThreadSanitizer (see tests/CMakeLists.txt), so
// it uses nothing of the engine but the resolver and the host records.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/host_net.h"
#include "engine/net/resolver.h"
#include "support/localhost.h"
#include "support/net_host.h"

namespace {

// Drives the resolver client through a host thread that the tests can hold, make fail and count. A
// test registers a user with Resolver_Start, hands over a name with Resolver_Request and polls
// Resolver_TakeResult with the sequence number it got back. The state lives in the one record
// ResolverShared, so a request made while another is unfinished is refused, and tests that give a
// request up wait for the idle state before the next. Tear-down brings the user count to zero
// before the host stops, because the thread belongs to that host.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override { NetHost_Start(); }
    void TearDown() override
    {
        // Tests may leave users registered, so one stop is made for each that remains. The id is
        // set afresh every round because Resolver_Stop clears it.
        while (ResolverShared.users > 0) {
            uint32_t id = 1;
            Resolver_Stop(&id);
        }
        EXPECT_EQ(nullptr, ResolverShared.thread);
        NetHost_Stop();
    }
    void start()
    {
        // A failed ASSERT here only leaves start(), not the test that called it.
        uint32_t id = 0;
        ASSERT_EQ(0, Resolver_Start(&id));
    }
    // Waits (bounded) for the answer of request seq: 1 and the status.
    int take(int32_t seq, int32_t *status, uint8_t address[4])
    {
        int r = 0;
        // Zero means the answer is still pending, so any other value ends the wait, an error such
        // as -5 included. A time-out returns 0, which is why callers compare with 1.
        NetHost_RunUntil([&] { return (r = Resolver_TakeResult(seq, status, address)) != 0; }, 10000);
        return r;
    }
    std::string resolve(const std::string &name, int32_t *status)
    {
        int32_t seq = Resolver_Request(name.data(), (int32_t)name.size());
        EXPECT_GE(seq, 0);
        uint8_t address[4] = {};
        EXPECT_EQ(1, take(seq, status, address));
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, address, text, sizeof text);
        // A failed look-up gives "" just as oracle() does, so the two can be compared directly.
        return *status == RESOLVE_FOUND ? text : "";
    }
    // The request state, read under the resolver's lock as the engine would.
    static int32_t state()
    {
        HostResolverServices.lock(HostResolverServices.ctx);
        int32_t s = ResolverShared.state;
        HostResolverServices.unlock(HostResolverServices.ctx);
        return s;
    }
    bool idle_within(int ms)
    {
        return NetHost_RunUntil([] { return state() == RESOLVER_IDLE; }, ms);
    }
};

// What glibc says an IPv4 name resolves to, the same way the host asks.
std::string oracle(const std::string &name)
{
    addrinfo hints = {};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. Only the first
    // address of the list is used.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return "";
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &((sockaddr_in *)found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

TEST_F(ResolverTest, UsersShareOneThread)
{
    uint32_t first = 0, second = 0;
    ASSERT_EQ(0, Resolver_Start(&first));
    ASSERT_EQ(0, Resolver_Start(&second));
    EXPECT_EQ(0x12345678u, first);
    EXPECT_EQ(0x1234567Au, second);   // 0x12345679 plus the one earlier user
    EXPECT_EQ(1, NetHost_CallCount(NETCALL_THREAD_CREATE));
    EXPECT_EQ(RESOLVER_THREAD_PRIORITY, NetHost_ResolverPriority());
    // Kept to show that the first of two stops leaves the very same thread running.
    void *thread = ResolverShared.thread;
    Resolver_Stop(&second);
    EXPECT_EQ(0u, second);
    EXPECT_EQ(thread, ResolverShared.thread);
    Resolver_Stop(&first);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(nullptr, ResolverShared.thread);
    EXPECT_EQ(-2, Resolver_Request("localhost", 9));   // no thread, nobody to answer
}

TEST_F(ResolverTest, StartFailuresLeaveNoThread)
{
    // With NETCALL_THREAD_START the thread has already been created when the failure comes, so the
    // client must undo that step as well. Passing -1 below turns the failure off again, and the
    // last start() shows that neither round left anything in the way.
    for (NetHostCall call : {NETCALL_THREAD_CREATE, NETCALL_THREAD_START}) {
        NetHost_FailCall(call, 0);
        uint32_t id = 5;
        EXPECT_EQ(-6, Resolver_Start(&id));
        EXPECT_EQ(nullptr, ResolverShared.thread);
        EXPECT_EQ(0, ResolverShared.users);
        NetHost_FailCall(call, -1);
    }
    start();
}

TEST_F(ResolverTest, ResolvesLocalNamesAsTheSystemDoes)
{
    ASSERT_TRUE(LocalhostResolves());
    start();
    std::vector<std::string> names = {"localhost"};
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(words >> address) || address.find(':') != std::string::npos)
            continue;
        while (words >> name)
            names.push_back(name);
    }
    int32_t last = ResolverShared.sequence;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        int32_t status = 99;
        EXPECT_EQ(oracle(name), resolve(name, &status));
        EXPECT_EQ(RESOLVE_FOUND, status);
        // Sequence numbers have 16 bits: each request adds one, and 0xffff is followed by 0.
        EXPECT_EQ((last + 1) & 0xffff, ResolverShared.sequence);
        last = ResolverShared.sequence;
    }
    int32_t status = 99;
    EXPECT_EQ("", resolve("no-such-host.invalid", &status));
    EXPECT_EQ(RESOLVE_NOT_FOUND, status);
}

TEST_F(ResolverTest, OneRequestAtATime)
{
    ASSERT_TRUE(LocalhostResolves());
    start();
    // Holding the thread keeps the first look-up unfinished for certain, so the refusal below does
    // not depend on timing.
    NetHost_HoldResolver(true);
    int32_t seq = Resolver_Request("localhost", 9);
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(NetHost_ResolverHeld(5000));
    EXPECT_EQ(-2, Resolver_Request("other.invalid", 13));
    int32_t status;
    uint8_t address[4];
    EXPECT_EQ(0, Resolver_TakeResult(seq, &status, address));
    NetHost_HoldResolver(false);
    ASSERT_EQ(1, take(seq, &status, address));
    EXPECT_EQ(RESOLVE_FOUND, status);
    EXPECT_EQ(0, std::memcmp(address, "\x7f\x00\x00\x01", 4));
    EXPECT_EQ(-5, Resolver_TakeResult(seq, &status, address));   // taken once only
    int32_t next = Resolver_Request("localhost", 9);
    // The request refused with -2 used up no sequence number, so this one directly follows seq.
    EXPECT_EQ((seq + 1) & 0xffff, next);
    EXPECT_EQ(1, take(next, &status, address));
}

TEST_F(ResolverTest, NameLengthLimit)
{
    start();
    std::string name;
    for (int i = 0; i < 3; i++)
        name += std::string(63, 'a') + ".";
    // Three labels of 63 characters with their dots make 192, then 55 times 'x' and the 8 of
    // ".invalid" give 255. No label is longer than the 63 that DNS allows.
    name += std::string(255 - name.size() - 8, 'x') + ".invalid";
    ASSERT_EQ(255u, name.size());
    EXPECT_EQ(-1, Resolver_Request((name + "b").data(), 256));
    int32_t seq = Resolver_Request(name.data(), 255);
    ASSERT_GE(seq, 0);
    EXPECT_EQ(name, ResolverShared.name);
    Resolver_Abandon(seq);
}

TEST_F(ResolverTest, LateAnswerToAnAbandonedRequestIsDropped)
{
    ASSERT_TRUE(LocalhostResolves());
    start();
    NetHost_HoldResolver(true);
    int32_t seq = Resolver_Request("localhost", 9);
    ASSERT_TRUE(NetHost_ResolverHeld(5000));
    Resolver_Abandon(seq);
    EXPECT_EQ(RESOLVER_ABANDONED, state());
    int32_t status;
    uint8_t address[4];
    EXPECT_EQ(-5, Resolver_TakeResult(seq, &status, address));
    EXPECT_EQ(-2, Resolver_Request("localhost", 9));   // the look-up still runs
    NetHost_HoldResolver(false);
    ASSERT_TRUE(idle_within(10000));
    EXPECT_EQ(-5, Resolver_TakeResult(seq, &status, address));

    // A ready answer that is given up is dropped at once.
    int32_t next = Resolver_Request("no-such-host.invalid", 20);
    ASSERT_TRUE(NetHost_RunUntil([] { return state() == RESOLVER_DONE; }, 10000));
    Resolver_Abandon(next);
    EXPECT_EQ(RESOLVER_IDLE, state());
    int32_t third = Resolver_Request("localhost", 9);
    ASSERT_EQ(1, take(third, &status, address));
    EXPECT_EQ(RESOLVE_FOUND, status);
}

// Requests given up at every moment, racing the thread: the record always
// comes back to idle and later answers belong to later requests.
TEST_F(ResolverTest, AbandonRacesTheThread)
{
    ASSERT_TRUE(LocalhostResolves());
    start();
    for (int i = 0; i < 200; i++) {
        // Odd rounds ask for localhost, even ones for a name that cannot exist. As every third
        // round takes its answer and the others give up, both names meet both endings: rounds 0
        // and 3 take, 1 and 2 abandon.
        int32_t seq = Resolver_Request(i % 2 ? "localhost" : "no-such-host.invalid", i % 2 ? 9 : 20);
        ASSERT_GE(seq, 0) << i;
        if (i % 3 == 0) {
            int32_t status;
            uint8_t address[4];
            ASSERT_EQ(1, take(seq, &status, address));
            EXPECT_EQ(i % 2 ? RESOLVE_FOUND : RESOLVE_NOT_FOUND, status);
        } else {
            Resolver_Abandon(seq);
            // The next round's request would be refused with -2 if the thread were still busy with
            // this one.
            ASSERT_TRUE(idle_within(10000)) << i;
        }
    }
}

TEST_F(ResolverTest, StoppingDuringALookUpLeavesTheRecordIdle)
{
    start();
    NetHost_HoldResolver(true);
    int32_t seq = Resolver_Request("localhost", 9);
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(NetHost_ResolverHeld(5000));
    uint32_t id = 1;
    // This stops the only user while its look-up is still held. Were the record not back to idle,
    // the request after the restart would be refused.
    Resolver_Stop(&id);
    EXPECT_EQ(RESOLVER_IDLE, state());
    start();
    int32_t status;
    uint8_t address[4];
    int32_t next = Resolver_Request("localhost", 9);
    ASSERT_GE(next, 0);
    EXPECT_EQ(1, take(next, &status, address));
}

}  // namespace
