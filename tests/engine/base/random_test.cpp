// Tests of the engine's pseudo-random sequence.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/random.h"

namespace {

// Raw words (Random_Next(2^31) hands every word out unchanged).
std::vector<uint32_t> raw_words(uint32_t seed, int count)
{
    Random_Seed(seed);
    std::vector<uint32_t> out;
    for (int i = 0; i < count; i++)
        out.push_back(Random_Next(0x80000000u));
    return out;
}

// Words 0, 1, 2, 54 and the first ones after the first refill (55, 56, 59),
// computed by a separate Python implementation of the generator.
TEST(RandomTest, KnownSequences)
{
    struct Case {
        uint32_t seed;
        uint32_t words[7];
    } cases[] = {
        {0, {1694895971, 474075444, 730440485, 1026864046, 1297578895, 1331099320, 453786322}},
        {1, {1133666324, 415009872, 1217392778, 766678683, 1974254213, 1204611515, 1741834842}},
        {12345, {854198565, 1565229792, 273500733, 1663788552, 1683013470, 2018258108, 1530543755}},
        {0xFFFFFFFF, {426223626, 1486887818, 1380000340, 191825647, 1062022900, 237478788,
                      2003681896}},
    };
    const int at[7] = {0, 1, 2, 54, 55, 56, 59};
    for (const Case &c : cases) {
        std::vector<uint32_t> words = raw_words(c.seed, 60);
        for (int k = 0; k < 7; k++)
            EXPECT_EQ(c.words[k], words[at[k]]) << "seed " << c.seed << " word " << at[k];
    }
    // Only the low 31 bits of the seed count.
    EXPECT_EQ(raw_words(0xFFFFFFFF, 60), raw_words(0x7FFFFFFF, 60));
}

TEST(RandomTest, SameSeedSameSequence)
{
    std::vector<uint32_t> first = raw_words(4711, 500);
    EXPECT_EQ(first, raw_words(4711, 500));
    EXPECT_NE(first, raw_words(4712, 500));
    for (uint32_t w : first)
        EXPECT_LT(w, 0x80000000u);
}

TEST(RandomTest, ZeroAndOneGiveZero)
{
    Random_Seed(99);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(0u, Random_Next(0));
        EXPECT_EQ(0u, Random_Next(1));
    }
}

// A draw takes words in order and skips those at or above the limit, so the
// results for n are exactly the raw words below the limit, reduced mod n.
TEST(RandomTest, RejectsOnlyTheBiasedTop)
{
    const uint32_t ns[] = {3, 10, 1000, 0x40000001u, 0x60000000u};
    std::vector<uint32_t> words = raw_words(2024, 3000);
    for (uint32_t n : ns) {
        uint32_t limit = 0x80000000u - 0x80000000u % n;
        Random_Seed(2024);
        size_t w = 0;
        for (int i = 0; i < 1000; i++) {
            while (words[w] >= limit)
                w++;
            ASSERT_EQ(words[w] % n, Random_Next(n)) << "n " << n << " draw " << i;
            w++;
        }
    }
}

// Above 2^31 one 31-bit word cannot reach the top of the range: the draws
// must still cover it evenly. Chi-square over 3 and 8 equal cells of the
// range (0.1 % points for 2 and 7 degrees of freedom); a draw that never
// passes 2^31 leaves the upper cells empty.
TEST(RandomTest, LargeRangesAreUniform)
{
    struct Case {
        uint32_t n;
        uint32_t cells;
        double bound;
    } cases[] = {{0xC0000000u, 3, 13.82}, {0xFFFFFFF8u, 8, 24.32}, {0x80000001u, 3, 13.82}};
    for (const Case &c : cases) {
        Random_Seed(2718);
        const int draws = 30000;
        std::vector<int> counts(c.cells);
        uint32_t cell = c.n / c.cells + (c.n % c.cells != 0);
        for (int i = 0; i < draws; i++) {
            uint32_t v = Random_Next(c.n);
            ASSERT_LT(v, c.n);
            counts[v / cell]++;
        }
        double expected = (double)draws / c.cells, chi = 0;
        for (int k : counts)
            chi += (k - expected) * (k - expected) / expected;
        EXPECT_LT(chi, c.bound) << "n " << c.n;
    }
}

// Chi-square over 10 and 7 cells; the bounds are the 0.1 % points for 9 and
// 6 degrees of freedom (the seed is fixed, so the result is too).
TEST(RandomTest, RoughlyUniform)
{
    struct Case {
        uint32_t n;
        double bound;
    } cases[] = {{10, 27.88}, {7, 22.46}};
    for (const Case &c : cases) {
        Random_Seed(31337);
        const int draws = 100000;
        std::vector<int> counts(c.n);
        for (int i = 0; i < draws; i++) {
            uint32_t v = Random_Next(c.n);
            ASSERT_LT(v, c.n);
            counts[v]++;
        }
        double expected = (double)draws / c.n, chi = 0;
        for (int k : counts)
            chi += (k - expected) * (k - expected) / expected;
        EXPECT_LT(chi, c.bound) << "n " << c.n;
    }
}

}  // namespace
