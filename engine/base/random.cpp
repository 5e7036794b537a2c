// random.cpp: the subtractive pseudo-random sequence.
//
// Seeding spreads the seed over the 55 words with a rotating term and stirs
// them five times; each refill replaces word j by word (j + 31) mod 55 minus
// word j, keeping 31 bits. Draws reject the top values that would bias the
// modulo.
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

uint32_t Random_Next(uint32_t n)
{
    RandomState *rs = &RandomGlobal;
    if (n == 0)
        n = 1;
    // Values are below 2^31; for n above that every value is already in
    // range, and the usual limit would come out 0 and reject them all.
    uint32_t limit = n > 0x80000000u ? 0x80000000u : 0x80000000u - (0x80000000u % n);
    uint32_t value;
    do {
        if (rs->index >= 55) {
            refill(rs);
            rs->index = 0;
        }
        value = rs->state[rs->index++];
    } while (value >= limit);
    return value % n;
}
