// ssl_random_test.cpp: the counter generator with a fixed host callback
// (the reseeding points, the block walk, the counter's carry), with the
// real source of secret bytes, and with a failing one.
#include <cstring>
#include <sys/random.h>

#include <gtest/gtest.h>

#include "engine/base/host_clock.h"
#include "engine/base/host_random.h"
#include "engine/tls/crypto/ssl_random.h"

#include "crypto_oracle.h"

using namespace crypto_oracle;

namespace {

struct FixedHost {
    int calls = 0;
    bool fail = false;
};

int fixed_fill(void *ctx, void *buffer, size_t n)
{
    FixedHost *host = static_cast<FixedHost *>(ctx);
    host->calls++;
    if (host->fail)
        return -1;
    for (size_t k = 0; k < n; k++)
        static_cast<uint8_t *>(buffer)[k] = (uint8_t)(k * 31 + 7);
    return 0;
}

int system_fill(void *, void *buffer, size_t n)
{
    return getrandom(buffer, n, 0) == (ssize_t)n ? 0 : -1;
}

uint32_t fixed_tick(void *) { return 123456; }

class SslRandom : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_random_ = HostRandomServices;
        saved_clock_ = HostClockServices;
        HostRandomServices = {&host_, fixed_fill};
        HostClockServices.tick_count = fixed_tick;
    }
    void TearDown() override
    {
        HostRandomServices = saved_random_;
        HostClockServices = saved_clock_;
    }
    // A state as the context makes it: cleared, seeded, and due to reseed.
    SslRandomState fresh(uint32_t seed = 99)
    {
        SslRandomState r;
        std::memset(&r, 0, sizeof r);
        EXPECT_EQ(1, Random_SeedState(&r, seed));
        r.count = RANDOM_RESEED_BYTES;
        return r;
    }
    static std::string block_of(const uint8_t counter[16])
    {
        uint8_t out[16];
        Random_BlockFunction(counter, out);
        return std::string(reinterpret_cast<char *>(out), 16);
    }
    static void increment(uint8_t c[16])
    {
        for (int k = 15; k >= 0 && ++c[k] == 0; k--) {
        }
    }
    std::string draw(SslRandomState &r, uint32_t n)
    {
        std::string out(n, '\0');
        EXPECT_EQ(1, Random_Bytes(&r, reinterpret_cast<uint8_t *>(&out[0]), n));
        return out;
    }

    FixedHost host_;
    HostRandom saved_random_;
    HostClock saved_clock_;
};

// The block function against SHA-1 and RC4 written in a few lines of Python.
TEST_F(SslRandom, BlockFunctionAgreesWithPython)
{
    std::mt19937 rng(102);
    std::string input;
    std::vector<std::string> ins;
    for (int k = 0; k < 20; k++) {
        ins.push_back(random_bytes(rng, 16));
        input += hex(ins.back()) + "\n";
    }
    std::string script = R"(
import sys, hashlib
def rc4(key, data):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255; s[i], s[j] = s[j], s[i]
    i = j = 0; out = bytearray()
    for b in data:
        i = (i + 1) & 255; j = (j + s[i]) & 255; s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)
for line in sys.stdin:
    h = hashlib.sha1(bytes.fromhex(line.strip())).digest()
    print(rc4(h[:4], h[4:]).hex())
)";
    std::vector<std::string> answers = lines(python(script, input));
    ASSERT_EQ(ins.size(), answers.size());
    for (size_t k = 0; k < ins.size(); k++)
        EXPECT_EQ(answers[k], hex(block_of(reinterpret_cast<const uint8_t *>(ins[k].data()))));
}

TEST_F(SslRandom, FirstRequestReseeds)
{
    SslRandomState r = fresh();
    EXPECT_EQ(1, host_.calls);
    uint8_t before[16];
    std::memcpy(before, r.counter, 16);
    draw(r, 1);
    EXPECT_EQ(2, host_.calls);
    // The reseed mixed into the counter: it moved by more than one block.
    increment(before);
    EXPECT_NE(0, std::memcmp(before, r.counter, 16));
    EXPECT_EQ(1u, r.count);
}

// 46 bytes on an empty block are 16 + 16 + 14 bytes of three blocks; the 2
// left over begin the next request.
TEST_F(SslRandom, RequestsWalkTheBlocks)
{
    SslRandomState r = fresh();
    draw(r, 16);  // reseeds and leaves an empty block
    ASSERT_EQ(0, r.left);
    uint8_t c[16];
    std::memcpy(c, r.counter, 16);
    std::string expected;
    for (int k = 0; k < 4; k++) {
        expected += block_of(c);
        increment(c);
    }
    std::string first = draw(r, 46);
    EXPECT_EQ(hex(expected.substr(0, 46)), hex(first));
    EXPECT_EQ(2, r.left);
    EXPECT_EQ(hex(expected.substr(46, 4)), hex(draw(r, 4)));
    EXPECT_EQ(14, r.left);
    EXPECT_EQ(16u + 46 + 4, r.count);
}

TEST_F(SslRandom, ReseedsAfter512Bytes)
{
    SslRandomState r = fresh();
    draw(r, 100);
    int calls = host_.calls;
    draw(r, 300);
    draw(r, 112);  // 512 handed out since the seeding
    EXPECT_EQ(calls, host_.calls);
    EXPECT_EQ(512u, r.count);
    draw(r, 1);
    EXPECT_EQ(calls + 1, host_.calls);
    EXPECT_EQ(1u, r.count);
}

TEST_F(SslRandom, CounterCarries)
{
    SslRandomState r = fresh();
    draw(r, 16);
    const uint8_t start[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0xff};
    std::memcpy(r.counter, start, 16);
    EXPECT_EQ(hex(block_of(start)), hex(draw(r, 16)));
    EXPECT_EQ(0x13, r.counter[14]);
    EXPECT_EQ(0x00, r.counter[15]);
    uint8_t all[16];
    std::memset(all, 0xff, 16);
    std::memcpy(r.counter, all, 16);
    draw(r, 16);
    for (uint8_t b : r.counter)
        EXPECT_EQ(0, b);  // the carry out of the first byte is dropped
}

// The same seed and clock give the same stream with a fixed callback and
// different streams with the system's secret bytes.
TEST_F(SslRandom, SecretBytesMakeGeneratorsDiffer)
{
    // Each generator is seeded and drawn from before the next one starts,
    // since seeding restarts the engine's own sequence.
    auto stream = [&] {
        SslRandomState r = fresh(7);
        return hex(draw(r, 64));
    };
    std::string first = stream();
    EXPECT_EQ(first, stream());
    HostRandomServices = {nullptr, system_fill};
    std::string second = stream();
    EXPECT_NE(second, stream());
    EXPECT_NE(first, second);
}

TEST_F(SslRandom, FailingSourceFailsTheRequest)
{
    SslRandomState r = fresh();
    host_.fail = true;
    uint8_t out[8];
    std::memset(out, 0xaa, sizeof out);
    EXPECT_EQ(0, Random_Bytes(&r, out, sizeof out));
    for (uint8_t b : out)
        EXPECT_EQ(0, b);
    SslRandomState s;
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(0, Random_SeedState(&s, 1));
    EXPECT_EQ(RANDOM_RESEED_BYTES, s.count);  // still due to reseed
    // Once the source works again, the next request reseeds and succeeds.
    HostRandomServices = {&host_, fixed_fill};
    host_.fail = false;
    EXPECT_EQ(1, Random_Bytes(&r, out, sizeof out));
}

}  // namespace
