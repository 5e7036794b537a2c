// random.h: the engine's one pseudo-random sequence.
//
// A subtractive generator of 55 31-bit words (lagged by 24 and 55). Heap_Init
// seeds it with a fixed value, so the sequence repeats from run to run: it is
// for choices that only need to be spread out (cache slots, retry jitter),
// never for anything secret. Keys, nonces and boundaries that must not be
// guessed come from the host's source of secret random bytes instead.
#pragma once

#include <cstdint>

struct RandomState {
    uint32_t state[55];  // 31-bit values
    int32_t index;       // next word to hand out, 0..55 (55: refill first)
};

extern RandomState RandomGlobal;

// Seeds the sequence; the same seed always gives the same sequence.
void Random_Seed(uint32_t seed);
// A value uniform in 0 .. n - 1 (n = 0 counts as 1).
uint32_t Random_Next(uint32_t n);
