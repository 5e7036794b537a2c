// random.cpp: the subtractive pseudo-random sequence.
//
// Seeding spreads the seed over the 55 words with a rotating term and stirs
// them five times; each refill replaces word j by word (j + 31) mod 55 minus
// word j, keeping 31 bits. Draws reject the top values that would bias the
// modulo; a range above 2^31 draws from two words at a time.
#include "random.h"

RandomState RandomGlobal;

static void refill(RandomState *rs)
{
    for (int j = 0; j < 55; j++)
        rs->state[j] = (rs->state[(j + 31) % 55] - rs->state[j]) & 0x7fffffff;
}

void Random_Seed(uint32_t seed)
{
    RandomState *rs = &RandomGlobal;
    uint32_t v = seed & 0x7fffffff;
    uint32_t previous = v, current = 1, r = v;
    int i = 21;
    rs->state[0] = v;
    for (int k = 0; k < 54; k++) {
        r = (r >> 1) | ((r & 1) ? 0x40000000u : 0);
        rs->state[i] = current;
        uint32_t next = (previous - current - r) & 0x7fffffff;
        previous = current;
        current = next;
        i = (i + 21) % 55;
    }
    rs->index = 0;
    for (int k = 0; k < 5; k++)
        refill(rs);
}

// The next 31-bit word of the sequence.
static uint32_t next_word(RandomState *rs)
{
    if (rs->index >= 55) {
        refill(rs);
        rs->index = 0;
    }
    return rs->state[rs->index++];
}

uint32_t Random_Next(uint32_t n)
{
    RandomState *rs = &RandomGlobal;
    if (n == 0)
        n = 1;
    if (n <= 0x80000000u) {
        uint32_t limit = 0x80000000u - (0x80000000u % n);
        uint32_t value;
        do
            value = next_word(rs);
        while (value >= limit);
        return value % n;
    }
    // Above 2^31 one word is too narrow: two words make a 62-bit value.
    const uint64_t range = (uint64_t)1 << 62;
    uint64_t limit = range - range % n, value;
    do {
        value = (uint64_t)next_word(rs) << 31;
        value |= next_word(rs);
    } while (value >= limit);
    return (uint32_t)(value % n);
}
